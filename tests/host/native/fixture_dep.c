/* A DLL that is not a module: it tells which build of it was loaded. */
__declspec(dllexport) const char* qirdep_text(void) { return "qirdep from " FIXTURE_DEP_TEXT; }
