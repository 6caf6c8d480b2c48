#pragma once
// Reads a file's lines from the last to the first, for readers that want
// only the end of a long transcript. The lines are exactly those a forward
// reader gives ("\n" separates them; a final "\n" starts no further line),
// in reverse order.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace mossling {

class ReverseLineReader {
 public:
  // `fd` stays owned by the caller; the file's size is taken now, so lines
  // appended later are not seen.
  explicit ReverseLineReader(int fd, std::size_t block_size = 64 * 1024);

  // The previous line (without its "\n"); false at the start of the file or
  // after a read error.
  bool next(std::string& line);

 private:
  bool read_more();

  int fd_;
  std::size_t block_size_;
  off_t file_pos_ = 0;  // file offset of buf_[0]
  std::string buf_;     // bytes not yet handed out are buf_[0, end_)
  std::size_t end_ = 0;
  bool skip_final_empty_ = false;
  bool finished_ = false;
};

}  // namespace mossling
