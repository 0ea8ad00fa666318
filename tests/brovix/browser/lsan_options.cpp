// LeakSanitizer reads its default options from this hook; LSAN_OPTIONS given
// in the environment still override them.
//
// intercept_tls_get_addr=0 works around a fault of GCC 12's sanitizer
// runtime (libasan8 12.2). It notes the bounds of every dynamic TLS block
// that __tls_get_addr hands out, and where a block starts 16 bytes past a
// page boundary it reads the 16 bytes before it as the header that glibc
// 2.19 put there. glibc 2.36 puts none: those bytes are ASan's own chunk
// header, so the noted block runs from a small number over about 100 GB, and
// the leak check at exit faults as it scans it ("Tracer caught signal 11",
// "LeakSanitizer has encountered a fatal error"). This suite's off-screen
// windows draw with Mesa's software GL, which loads libLLVM-15; its 24 bytes
// of dynamic TLS for the UI thread are a heap block that lands so by chance.
// With the option nothing is left out of the leak check: glibc allocates the
// dynamic TLS blocks in the dynamic loader, and the check scans every block
// the loader allocated as reachable (its use_ld_allocations, on by default).
extern "C" const char* __lsan_default_options() {
  return "suppressions=" TOVANA_LSAN_SUPPRESSIONS ":intercept_tls_get_addr=0";
}
