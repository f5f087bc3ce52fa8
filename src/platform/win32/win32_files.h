// File names on Windows: UTF-8 in the program, opened through the wide API.
#pragma once

#include <cstdint>
#include <string>

namespace zembo {

// The absolute form of a name, "." and ".." resolved, as the system makes it
// (GetFullPathNameW); the name itself when the system cannot.
std::string FullPathName(const std::string& fileName);
std::wstring FullPathNameWide(const std::wstring& fileName);

// Opens a file for the file stream and answers a C runtime descriptor in
// binary mode, and the file's size in *size. Reading denies other writers;
// writing creates or truncates.
// Names Windows cannot open raise EFOpenError (EFCreateError for writing)
// with the full path in double quotes and the reason: the system's text,
// "Is a directory", or "Not a regular file but a device" for names such as
// CON that open a device.
int OpenFileDescriptor(const std::string& fileName, bool writing, int64_t* size);

}  // namespace zembo
