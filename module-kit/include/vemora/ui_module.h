// The entry points' header is <vemora/entry_points.h>. This name looks like a header that uic
// writes (ui_<form>.h), and CMake's AutoUic, in a target with AUTOUIC, stops the build for
// want of a module.ui form.
#error "<vemora/ui_module.h> is now <vemora/entry_points.h>: include that instead"
