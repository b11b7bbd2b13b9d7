// The recognition side of a dictation session: the body of the thread "dictation-whisper" and
// the Transcriber it drives. While the microphone thread fills the speech buffer, the
// transcriber recognizes the whole buffer again every 0.6 s of new audio and sends it as a
// preview; once the buffer holds 20 s it commits the part before the quietest moment of its
// last 4 s; after the stop it recognizes the rest and sends the final text.
//
// The engine sits behind Recognizer, so the rules about when and how to recognize are tested
// with a recording stand-in as well as with the real engine. A Transcriber and its Recognizer
// belong to one thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/backend/dictation/event.h"
#include "app/backend/dictation/model.h"
#include "app/backend/dictation/session.h"
#include "app/backend/error/app_error.h"

struct whisper_state;

namespace quorvane::app::dictation {

// The settings of one recognition that vary from call to call.
struct RecognizeParams {
  int audio_ctx = 0;   // audio frames of context; 0 means the model's full context
  int max_tokens = 0;  // token limit per segment
  int n_threads = 1;
  float temperature_inc = 0;
  // When set, recognition stops soon after it turns true (and then fails).
  const std::atomic<bool>* abort = nullptr;
};

// Greedy English recognition of 16 kHz mono samples.
class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // The texts of the result's segments, in order, invalid UTF-8 replaced by U+FFFD. Fails
  // with "speech recognition failed: {}" and the engine's description (an aborted recognition
  // too), or with the engine's description when a segment's text cannot be read.
  [[nodiscard]] virtual AppResult<std::vector<std::string>> recognize(
      std::span<const float> samples, const RecognizeParams& params) = 0;
};

// The real engine: one recognition state of its own over a shared model.
class WhisperRecognizer final : public Recognizer {
 public:
  // Fails with the engine's description when no state can be made.
  [[nodiscard]] static AppResult<std::unique_ptr<WhisperRecognizer>> create(
      std::shared_ptr<Model> model);
  ~WhisperRecognizer() override;
  WhisperRecognizer(const WhisperRecognizer&) = delete;
  WhisperRecognizer& operator=(const WhisperRecognizer&) = delete;

  AppResult<std::vector<std::string>> recognize(std::span<const float> samples,
                                                const RecognizeParams& params) override;

 private:
  WhisperRecognizer(std::shared_ptr<Model> model, whisper_state* state)
      : model_(std::move(model)), state_(state) {}
  std::shared_ptr<Model> model_;
  whisper_state* state_;
};

class Transcriber {
 public:
  explicit Transcriber(std::unique_ptr<Recognizer> recognizer)
      : recognizer_(std::move(recognizer)) {}

  // Previews and commits until `stop` is set (see the file comment); sends a "text" event
  // after each successful preview, nothing for a failed or aborted one. Returns once it sees
  // the flag, at the latest 20 ms after it was set or when the current recognition ends.
  void preview(const StopFlag& stop, SpeechBuffer& speech, const EventSink& events);

  // The text of `samples`: empty without recognizing when no 0.1 s chunk is loud enough to be
  // speech; otherwise padded to 1.1 s and recognized with an audio context that follows the
  // clip's length, once more with the full context when that fails and `abort` is null.
  [[nodiscard]] AppResult<std::string> decode(std::span<const float> samples,
                                              const std::atomic<bool>* abort);

  // One recognition with `audio_ctx` (0: full context): the cleaned segment texts joined.
  [[nodiscard]] AppResult<std::string> run(std::span<const float> samples, int audio_ctx,
                                           const std::atomic<bool>* abort);

  // The texts of the commits so far, joined.
  const std::string& committed() const { return committed_; }

 private:
  std::string committed_;
  std::unique_ptr<Recognizer> recognizer_;
};

// Root mean square, the squares added in order as 32-bit floats; 0 for no samples.
float loudness(std::span<const float> samples);

// The part of `samples` from 0.25 s before the first loud 20 ms frame to 0.25 s after the last
// one (within bounds); empty when no frame is loud.
std::span<const float> trim(std::span<const float> samples);

// "a b" when both are non-empty, else whichever is non-empty.
std::string join(std::string_view a, std::string_view b);

// A segment's text without what stands in parentheses or square brackets (nested ones
// counted together; a stray closing bracket stays), its words separated by single blanks.
std::string clean(std::string_view segment);

// Recognition threads for `processors` available processors: 4 when unknown, 1 below 3,
// otherwise two fewer, at most 8.
int recognition_threads(std::optional<unsigned> processors);
// The processors this process may run on; none when that cannot be found out.
std::optional<unsigned> available_processors();

// Makes the session's recognizer (loading the model when needed).
using RecognizerFactory = std::function<AppResult<std::unique_ptr<Recognizer>>()>;

// A session's recognition: makes the recognizer, previews until the stop, joins the microphone
// thread, recognizes what is left and sends the final "text" (or "error"), then "end". When no
// recognizer can be made it sends "error" (with causes), sets the stop flag so the microphone
// thread ends, joins it and sends "end". Sends nothing else.
void run_session(const RecognizerFactory& make_recognizer, const EventSink& events,
                 const StopFlag& stop, std::thread microphone, SpeechBuffer& speech);

// The body of "dictation-whisper": run_session with the model at `model_path` from `cache`.
void recognition_thread(std::filesystem::path model_path, std::shared_ptr<ModelCache> cache,
                        EventSink events, StopFlag stop, std::thread microphone,
                        std::shared_ptr<SpeechBuffer> speech);

}  // namespace quorvane::app::dictation
