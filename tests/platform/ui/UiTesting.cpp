// Built into every program of the windows' tests (see the test folders' CMakeLists.txt).

// Leak checks of the sanitizer build: the system's font configuration and D-Bus libraries
// (the latter loaded by Qt's X11 platform) keep memory they never free, which is not ours
// to mend.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libdbus-1.so\n";
}
