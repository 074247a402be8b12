// A library for the removal tests to load from inside a private directory.
extern "C" __declspec(dllexport) int cleanup_fixture_value() { return 42; }
