/* A tiny real Windows program, linked by the mingw toolchain at build time so
   that the native tests can find the payload behind a real linker's layout. */
int main(void) { return 0; }
