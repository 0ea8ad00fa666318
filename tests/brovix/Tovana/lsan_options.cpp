// LeakSanitizer reads its default options from this hook; LSAN_OPTIONS given
// in the environment still override them.
extern "C" const char* __lsan_default_options() { return "suppressions=" TOVANA_LSAN_SUPPRESSIONS; }
