// The source of tolvane_test_pch, which exists to build the unit tests' precompiled header.
