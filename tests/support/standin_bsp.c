/* A stand-in node builder for the Windows tests, started as bsp.exe: records
   its arguments in ARGS.TXT (their count, a line end, the first one), prints
   a line, and writes TMP.WAD as the level named by its first argument with
   REBUILT after it. With FAIL.TXT in the folder it writes nothing and ends
   with status 3; with WAIT.TXT it says so and waits for GO.TXT first. Wide arguments, so that any name reaches it whole. */

#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static void Say(const char* text, const wchar_t* name) {
  char utf8[1024] = "";
  if (name) WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8, sizeof utf8, NULL, NULL);
  printf("%s%s\n", text, utf8);
  fflush(stdout);
}

int wmain(int argc, wchar_t** argv) {
  FILE* args = _wfopen(L"ARGS.TXT", L"wb");
  if (args) {
    char utf8[1024] = "";
    if (argc > 1) WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, utf8, sizeof utf8, NULL, NULL);
    fprintf(args, "%d\n%s", argc - 1, utf8);
    fclose(args);
  }
  Say("stand-in bsp: ", argc > 1 ? argv[1] : L"");
  if (GetFileAttributesW(L"FAIL.TXT") != INVALID_FILE_ATTRIBUTES) return 3;
  if (GetFileAttributesW(L"WAIT.TXT") != INVALID_FILE_ATTRIBUTES) {
    Say("stand-in waiting", NULL);
    for (int i = 0; i < 1200 && GetFileAttributesW(L"GO.TXT") == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
  }
  if (argc < 2) return 1;
  FILE* in = _wfopen(argv[1], L"rb");
  FILE* out = _wfopen(L"TMP.WAD", L"wb");
  if (!in || !out) return 2;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) fwrite(buffer, 1, got, out);
  fputs("REBUILT", out);
  fclose(in);
  fclose(out);
  Say("stand-in done", NULL);
  return 0;
}
