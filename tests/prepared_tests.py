"""Test classes whose set-up is made once and shared by runs of single tests side by side
(each its own CTest test): a class with a prepare(root) class method is prepared by
`--prepared DIR --prepare CLASS` into DIR/CLASS, and the tests run with the same
--prepared DIR start from there. Without --prepared, each run prepares for itself."""

import os
import shutil
import sys
import tempfile
import unittest


def add_options(parser):
    parser.add_argument("--prepared", help="a directory with what the tests start from, made by --prepare")
    parser.add_argument("--prepare", metavar="CLASS", help="makes what the tests of CLASS start from in --prepared, and ends")


def directory(test_class, prepared_by, options):
    """Where what test_class's tests start from lies: made by prepared_by, in --prepared, or
    now, in a temporary directory removed with the class."""
    if options.prepared:
        return os.path.join(options.prepared, prepared_by.__name__)
    root = tempfile.mkdtemp(prefix="vemora-prepared-")
    test_class.addClassCleanup(shutil.rmtree, root)
    prepared_by.prepare(root)
    return root


def main(options, unittest_arguments, classes):
    """--prepare CLASS (one of classes, by name), or the tests named in unittest_arguments."""
    if options.prepare:
        root = os.path.join(options.prepared, options.prepare)
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        classes[options.prepare].prepare(root)
        return
    unittest.main(module="__main__", argv=[sys.argv[0], *unittest_arguments], verbosity=2)
