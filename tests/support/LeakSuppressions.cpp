// Leaks that LeakSanitizer reports in system libraries, not in our code. Linked into the test
// programs of sanitizer builds only.
//
// libindiclient 1.9: a device and its properties hold each other through shared pointers, so
// every device a client has seen outlives the client.
// libspeechd 0.11: a connection attempt that finds no speech-dispatcher service leaves its
// formatted socket path behind (Qt's speech-dispatcher engine tries it first).

extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libindiclient.so\nleak:libspeechd.so\n";
}
