/*
 * Creates event stores through a replaceable factory, and keeps a reminder's completion flag and
 * date in step. The factory sits in one process-wide slot guarded by a mutex; while it is empty,
 * makeEventStore builds a folder store at the configured location.
 */
#include "tallybase/event_store.hpp"

#include <mutex>

#include "tallybase/folder_event_store.hpp"

namespace tallybase::platform {
namespace {

std::mutex& factoryMutex() {
  static std::mutex mutex;
  return mutex;
}

EventStoreFactory& factorySlot() {
  static EventStoreFactory factory;
  return factory;
}

}  // namespace

void Reminder::setCompleted(bool completed) {
  // Completing a reminder that is already completed keeps its earlier date.
  if (completed && !isCompleted) {
    completionDate = std::chrono::floor<std::chrono::seconds>(currentInstant());
  } else if (!completed) {
    completionDate.reset();
  }
  isCompleted = completed;
  assigned |= kCompletion;
}

void setEventStoreFactory(EventStoreFactory factory) {
  const std::lock_guard lock{factoryMutex()};
  factorySlot() = std::move(factory);
}

std::shared_ptr<EventStore> makeEventStore() {
  EventStoreFactory factory;
  {
    const std::lock_guard lock{factoryMutex()};
    // Copied so that the factory runs after the lock is released; one that itself calls
    // setEventStoreFactory would otherwise deadlock.
    factory = factorySlot();
  }
  if (factory) return factory();
  return std::make_shared<FolderEventStore>(FolderEventStore::configuredLocation());
}

}  // namespace tallybase::platform
