#pragma once
// The pages of a large buffer made ready on a thread of its own, a few
// megabytes ahead of the one writing it. A fresh page costs a fault and a
// page of zeros at its first touch, and for a text of tens of megabytes
// (a message read from a transcript) that was about a third of the time its
// writer took; done beside the writer, it costs the writer nothing. Only
// what the writer is about to reach is made ready, and nothing before it has
// come a step itself: the room of a buffer says little of how much of it will
// be written (a line of thousands of texts just long enough to be kept has
// room made for the rest of the file for each), so a text that ends early
// leaves little touched past its end.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace mossling {

// A buffer of many megabytes about to be written: asked for in large pages
// where the system has them (2 MiB on x86-64), so that its first touch costs
// a fault for each of those rather than for every 4 KiB.
void ask_for_large_pages(char* data, std::size_t size);

// The size to ask for a buffer of at least `bytes` (from std::string or
// malloc) so that its allocation is a whole number of large pages, the
// allocator's own bytes and a string's last zero included: the system maps
// such an allocation at a large page's start, and all of the buffer can then
// lie in large pages, its first megabytes too.
std::size_t large_page_size(std::size_t bytes);

class PagesAhead {
 public:
  // Pages are made ready in steps of kStep (a large page where the system
  // has them), as far ahead of the writer as it has come: a step at least,
  // kAhead at most.
  static constexpr std::size_t kStep = std::size_t{2} << 20;
  static constexpr std::size_t kAhead = 8 * kStep;
  // A smaller buffer is left to its writer, and so is any buffer until its
  // writer has come kStep.
  static constexpr std::size_t kLeast = 4 * kStep;

  PagesAhead() = default;
  ~PagesAhead() { stop(); }
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;

  // Makes ready the pages of [data, data + size) from here on, for a writer
  // now at its start, once it has come kStep (what was made ready before is
  // stopped first).
  void start(char* data, std::size_t size);
  // The writer has written the buffer up to `offset`; the first time it is
  // kStep or more, the thread starts.
  void reached(std::size_t offset);
  // Stops and waits for the thread: before the buffer moves, shrinks or goes.
  void stop();
  // Waits until what may be made ready by now is, and the thread waits for
  // the writer (for tests).
  void settle();

 private:
  void run();
  std::size_t ahead() const;
  std::size_t chunk_of(std::size_t at) const;
  std::size_t chunk_end(std::size_t at) const;
  // The thread's start, for a writer now at `offset`.
  void begin_thread(std::size_t offset);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  // Offsets below are from data_, the buffer's first whole page.
  char* data_ = nullptr;
  std::size_t skip_ = 0;        // the buffer's bytes before it
  std::size_t size_ = 0;
  std::size_t head_ = 0;        // the first chunk: up to the first whole step
  std::size_t reached_ = 0;     // the start of the writer's chunk
  std::size_t ready_ = 0;       // made ready up to here (or given up)
  bool idle_ = false;           // the thread waits for the writer
  bool done_ = false;           // nothing more will be made ready
  bool stopping_ = false;
  bool waiting_ = false;        // a buffer is given, its thread not started (the writer's alone)
};

}  // namespace mossling
