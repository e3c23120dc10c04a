// What Qt's application object is given of a command line (vemora::QtApplication gives it the
// program and the options the module admits, with their values, and nothing else), over a
// table of command lines. Ends with 0 when every case holds.
#include <vemora/qt_application.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Both lists begin with the program's name. The null that ends an argv is left out of them and
// checked separately in main.
struct Case {
    const char* name;
    std::vector<std::string> commandLine;
    std::vector<std::string> forQt;
};

} // namespace

int main()
{
    // By the rows below, -style and -qwindowtitle take a value and -reverse is a flag.
    const vemora::Admitted admitted{{}, {"-style", "-reverse", "-qwindowtitle"}};
    const std::vector<Case> cases = {
        {"nothing but the program", {"program"}, {"program"}},
        {"an admitted option and its value", {"program", "-style", "fusion", "file"}, {"program", "-style", "fusion"}},
        {"its value after '='", {"program", "--style=fusion"}, {"program", "--style=fusion"}},
        {"an admitted flag among arguments", {"program", "file", "-reverse", "other"}, {"program", "-reverse"}},
        {"an option of Qt's not admitted", {"program", "-stylesheet", "decoy.qss", "-platformpluginpath", "decoy"},
         {"program"}},
        {"a value that is another option", {"program", "-style", "-qmljsdebugger=port:1234,block"}, {"program"}},
        {"a value that is an admitted option", {"program", "-qwindowtitle", "-reverse"}, {"program", "-reverse"}},
        {"a value missing at the end", {"program", "-style"}, {"program"}},
        {"a lone dash and two", {"program", "-", "--"}, {"program"}},
    };
    int failed = 0;
    for (const Case& test : cases) {
        // A copy that can be written to, since argv needs char* and the table is const. It must
        // not change once argv points into it, and must outlive the reading of forQt.
        std::vector<std::string> strings = test.commandLine;
        std::vector<char*> argv;
        for (std::string& argument : strings)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const std::vector<char*> forQt =
            vemora::detail::argumentsForQt(static_cast<int>(strings.size()), argv.data(), admitted);
        std::vector<std::string> given;
        // Stops one short of the end, leaving out the terminating null, from which no string can
        // be made.
        for (size_t index = 0; index + 1 < forQt.size(); ++index)
            given.emplace_back(forQt[index]);
        // The capacity must exceed the original argument count, even when options were dropped:
        // for "program -style" the result holds "program" and the null, yet needs room for at
        // least three pointers.
        const bool holds = given == test.forQt && forQt.back() == nullptr && forQt.capacity() > strings.size();
        std::printf("%s: %s\n", holds ? "ok" : "FAILED", test.name);
        failed += holds ? 0 : 1;
    }
    std::printf("%zu passed, %d failed\n", cases.size() - failed, failed);
    return failed == 0 ? 0 : 1;
}
