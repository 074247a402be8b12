/*
 * Fills file_facts from an open handle with two by-handle queries, the attribute tag and the
 * standard info, returning -1 if either fails.
 */
#include "private_file/file_facts.h"

int query_file_facts(HANDLE object, file_facts* out) {
  FILE_ATTRIBUTE_TAG_INFO tag;
  FILE_STANDARD_INFO standard;
  // On failure *out is left untouched, and the failed query's error stays for GetLastError.
  if (!GetFileInformationByHandleEx(object, FileAttributeTagInfo, &tag, sizeof tag) ||
      !GetFileInformationByHandleEx(object, FileStandardInfo, &standard, sizeof standard))
    return -1;
  out->attributes = tag.FileAttributes;
  out->size = static_cast<uint64_t>(standard.EndOfFile.QuadPart);
  return 0;
}
