// LeakSanitizer reads its default options from this hook; LSAN_OPTIONS given
// in the environment still override them.
//
// intercept_tls_get_addr=0 is the guard against GCC 12's misreading of
// dynamic TLS blocks that CI's sanitizer options give every process (see
// scripts/test.sh for the fault). It is here too so that this suite keeps it
// when run by hand without those options: its off-screen windows draw with
// Mesa's software GL, which loads libLLVM-15 into the test process.
extern "C" const char* __lsan_default_options() {
  return "suppressions=" TOVANA_LSAN_SUPPRESSIONS ":intercept_tls_get_addr=0";
}
