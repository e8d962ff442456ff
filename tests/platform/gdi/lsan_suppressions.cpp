// fontconfig's configuration parser loses a few hundred bytes once per
// process (inside FcInit, not through anything we hold), which the leak
// checker of sanitizer builds would report as ours.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
