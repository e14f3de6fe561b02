// Temporary-name writing and the final rename.
#include "hosts/headless/output_file.h"

#include <cerrno>
#include <cstring>

OutputFile::~OutputFile() {
  Abandon();
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  Abandon();
  path_ = path;
  partial_ = path + ".partial";
  file_ = std::fopen(partial_.c_str(), "wb");
  if (file_ == nullptr) {
    *error = path + ": cannot write: " + std::strerror(errno);
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (file_ == nullptr) {
    *error = path_ + ": cannot write: the file is not open";
    return false;
  }
  const bool written = std::ferror(file_) == 0 && std::fflush(file_) == 0;
  const int savedErrno = errno;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!written || !closed) {
    *error = path_ + ": cannot write: " + std::strerror(written ? errno : savedErrno);
    std::remove(partial_.c_str());
    return false;
  }
  if (std::rename(partial_.c_str(), path_.c_str()) != 0) {
    *error = path_ + ": cannot write: " + std::strerror(errno);
    std::remove(partial_.c_str());
    return false;
  }
  return true;
}

void OutputFile::Abandon() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  std::remove(partial_.c_str());
}

bool WriteWholeFile(const std::string& path, const std::string& content, std::string* error) {
  OutputFile out;
  if (!out.Open(path, error)) return false;
  std::fwrite(content.data(), 1, content.size(), out.file());
  return out.Commit(error);
}
