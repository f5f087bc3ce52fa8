/* Reads the Windows clipboard back for the tests, as a pasting program would:
 *   clipboard_dump list               one line per format: its name and size in bytes
 *   clipboard_dump files              the names in CF_HDROP, one a line (UTF-8)
 *   clipboard_dump save FORMAT FILE   the bytes of the format (a name from the
 *                                     list) into FILE
 * Exit code 0, or 1 with a message when the clipboard or the format is not there.
 * Written in C: a program of its own, apart from the test program's sources. */
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const struct {
  UINT format;
  const char* name;
} kStandardFormats[] = {
    {CF_TEXT, "CF_TEXT"},
    {CF_BITMAP, "CF_BITMAP"},
    {CF_METAFILEPICT, "CF_METAFILEPICT"},
    {CF_OEMTEXT, "CF_OEMTEXT"},
    {CF_DIB, "CF_DIB"},
    {CF_PALETTE, "CF_PALETTE"},
    {CF_UNICODETEXT, "CF_UNICODETEXT"},
    {CF_ENHMETAFILE, "CF_ENHMETAFILE"},
    {CF_HDROP, "CF_HDROP"},
    {CF_LOCALE, "CF_LOCALE"},
    {CF_DIBV5, "CF_DIBV5"},
};

/* The format's name in UTF-8, into out (size bytes). */
static void FormatName(UINT format, char* out, int size) {
  wchar_t name[256];
  int length;
  size_t i;
  for (i = 0; i < sizeof kStandardFormats / sizeof kStandardFormats[0]; ++i) {
    if (kStandardFormats[i].format == format) {
      snprintf(out, (size_t)size, "%s", kStandardFormats[i].name);
      return;
    }
  }
  length = GetClipboardFormatNameW(format, name, 256);
  if (length <= 0 || WideCharToMultiByte(CP_UTF8, 0, name, length, out, size - 1, NULL, NULL) <= 0) {
    snprintf(out, (size_t)size, "format %u", format);
    return;
  }
  out[WideCharToMultiByte(CP_UTF8, 0, name, length, NULL, 0, NULL, NULL)] = '\0';
}

/* The bytes a format holds: memory blocks as they are, the enhanced metafile
 * as its file, other GDI objects as nothing (their presence is the fact).
 * The caller frees *bytes. */
static int FormatBytes(UINT format, unsigned char** bytes, size_t* size) {
  HANDLE handle = GetClipboardData(format);
  *bytes = NULL;
  *size = 0;
  if (handle == NULL) return 0;
  if (format == CF_BITMAP || format == CF_PALETTE) return 1;
  if (format == CF_ENHMETAFILE) {
    UINT length = GetEnhMetaFileBits((HENHMETAFILE)handle, 0, NULL);
    *bytes = malloc(length > 0 ? length : 1);
    *size = GetEnhMetaFileBits((HENHMETAFILE)handle, length, *bytes);
    return *size == length;
  }
  {
    SIZE_T length = GlobalSize(handle);
    const void* data = GlobalLock(handle);
    if (data == NULL) return length == 0;
    *bytes = malloc(length > 0 ? length : 1);
    memcpy(*bytes, data, length);
    *size = length;
    GlobalUnlock(handle);
  }
  return 1;
}

static int Fail(const char* message) {
  fprintf(stderr, "clipboard_dump: %s\n", message);
  return 1;
}

int main(int argc, char** argv) {
  const char* command = argc > 1 ? argv[1] : "";
  int status = 0;
  UINT format;
  char name[512];
  unsigned char* bytes;
  size_t size;
  if (strcmp(command, "list") != 0 && strcmp(command, "files") != 0 &&
      !(strcmp(command, "save") == 0 && argc == 4))
    return Fail("usage: clipboard_dump list | files | save FORMAT FILE");
  if (!OpenClipboard(NULL)) return Fail("cannot open the clipboard");
  if (strcmp(command, "list") == 0) {
    for (format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
      FormatName(format, name, sizeof name);
      FormatBytes(format, &bytes, &size);
      printf("%s %lu\n", name, (unsigned long)size);
      free(bytes);
    }
  } else if (strcmp(command, "files") == 0) {
    HDROP drop = (HDROP)GetClipboardData(CF_HDROP);
    if (drop == NULL) {
      status = Fail("no CF_HDROP");
    } else {
      UINT count = DragQueryFileW(drop, 0xFFFFFFFF, NULL, 0), i;
      for (i = 0; i < count; ++i) {
        UINT length = DragQueryFileW(drop, i, NULL, 0);
        wchar_t* wide = calloc(length + 1, sizeof(wchar_t));
        int n;
        char* utf8;
        DragQueryFileW(drop, i, wide, length + 1);
        n = WideCharToMultiByte(CP_UTF8, 0, wide, (int)length, NULL, 0, NULL, NULL);
        utf8 = calloc((size_t)n + 1, 1);
        WideCharToMultiByte(CP_UTF8, 0, wide, (int)length, utf8, n, NULL, NULL);
        printf("%s\n", utf8);
        free(utf8);
        free(wide);
      }
    }
  } else {
    UINT wanted = 0;
    for (format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
      FormatName(format, name, sizeof name);
      if (strcmp(name, argv[2]) == 0) wanted = format;
    }
    if (wanted == 0 || !FormatBytes(wanted, &bytes, &size)) {
      status = Fail("no such format");
    } else {
      FILE* out = fopen(argv[3], "wb");
      if (out == NULL) {
        status = Fail("cannot write the file");
      } else {
        if (size > 0) fwrite(bytes, 1, size, out);
        fclose(out);
      }
      free(bytes);
    }
  }
  CloseClipboard();
  return status;
}
