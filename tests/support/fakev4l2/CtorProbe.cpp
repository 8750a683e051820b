// A library whose constructor hands over to the test that loads it, so the
// test can call through the fake from inside dlopen, under the loader's lock.
extern "C" void QuorFakeV4l2CtorHook();

__attribute__((constructor)) static void RunHook() { QuorFakeV4l2CtorHook(); }
