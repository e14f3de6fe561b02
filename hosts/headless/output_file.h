// A file written under a temporary name and renamed into place only when complete, so a run
// that is interrupted or fails never leaves a half-written picture, sound or demo behind.
#pragma once

#include <cstdio>
#include <string>

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // an uncommitted file is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates "<path>.partial". On failure returns false with `error` as "PATH: cannot write: why".
  bool Open(const std::string& path, std::string* error);
  std::FILE* file() const { return file_; }
  bool isOpen() const { return file_ != nullptr; }
  // Flushes, closes and renames into place; on failure removes the temporary file.
  bool Commit(std::string* error);
  void Abandon();

 private:
  std::string path_;
  std::string partial_;
  std::FILE* file_ = nullptr;
};

// Writes `content` to `path` through an OutputFile.
bool WriteWholeFile(const std::string& path, const std::string& content, std::string* error);
