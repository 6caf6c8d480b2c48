/*
 * Checks that the file picker turns whatever the panel does into one answer for the caller. Tests
 * script the panel on the recording app handle, call pick_chat_files and compare the outcome,
 * including a panel that drops its callback, one that answers late or twice, and a main thread
 * that takes no work.
 */
#include "chat/file_picker.hpp"

#include <gtest/gtest.h>

#include "support/app_test.hpp"

namespace mossling::test {
namespace {

using PickedFiles = AppHandle::PickedFiles;
using Done = std::function<void(PickedFiles)>;

class FilePickerTest : public AppTest {};

TEST_F(FilePickerTest, AnswersWhatThePanelAnswers) {
  struct Case {
    const char* name;
    RecordingAppHandle::OpenPanel panel;
    bool ok;
    // The JSON list on success, the error message otherwise.
    std::string text;
  } cases[] = {
      {"cancel", [](Done done) { done(std::vector<std::string>{}); }, true, "[]"},
      {"three files in the panel's order",
       [](Done done) { done(std::vector<std::string>{"/b/2.txt", "/a/1 one.png", "/c/ü.pdf"}); }, true,
       R"(["/b/2.txt","/a/1 one.png","/c/ü.pdf"])"},
      {"the panel's own error", [](Done done) { done(Err("no portal")); }, false, "no portal"},
      {"closed without an answer", [](Done) {}, false, "File picker closed unexpectedly"},
      {"no panel on this system", nullptr, false, "NSOpenPanel class not available"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    app->script_open_panel(c.panel);
    CallOutcome out = call("pick_chat_files");
    // Checked first because the panel that drops `done` uncalled must still lead to an answer.
    ASSERT_TRUE(out.answered);
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(out.text, c.text);
  }
}

TEST_F(FilePickerTest, PanelAnsweringLaterFromTheMainThread) {
  // The panel keeps `done` and answers after the job that showed it returned.
  Done kept;
  app->script_open_panel([&](Done done) {
    // Moving `done` out keeps it alive after the panel returns; letting it go unanswered would
    // count as a closed picker.
    kept = std::move(done);
    app->run_on_main([&] {
      kept(std::vector<std::string>{"/x"});
      kept(std::vector<std::string>{"/ignored"});  // a second answer is dropped
      kept = nullptr;
    });
  });
  CallOutcome out = call("pick_chat_files");
  EXPECT_EQ(out.text, R"(["/x"])");
}

TEST_F(FilePickerTest, HandOffFailure) {
  // This panel would answer at once, so the error shows that the refused hand-off decides.
  app->script_open_panel([](Done done) { done(std::vector<std::string>{"/never"}); });
  app->refuse_main_work("the event loop has ended");
  EXPECT_EQ(call("pick_chat_files").error(), "Failed to open file picker: the event loop has ended");
}

}  // namespace
}  // namespace mossling::test
