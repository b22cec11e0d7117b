#pragma once
// A save as the window makes it, through the file output alone.

#include <optional>
#include <string>

#include "platform/fileio/in_out_error.h"
#include "platform/fileio/output_file.h"

// What a save shows: "" when it succeeded, the message when the file cannot
// be created, or the text of the error.
inline std::string SaveThroughOutputFile(const std::string& path, const std::string& bytes) {
  std::optional<OutputFile> file = OutputFile::CreateAlways(path);
  if (!file) return "Can't create outputfile!";
  try {
    file->Write(bytes.data(), bytes.size());
    file->Close();
  } catch (const EInOutError& error) {
    return error.Message;
  }
  return "";
}
