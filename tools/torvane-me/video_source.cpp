#include "video_source.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>

#include "av_util.h"
#include "banded_scaler.h"
#include "bounded_queue.h"
#include "display_metadata.h"
#include "input_timing.h"
#include "progress.h"
#include "base/worker_pool.h"
#include "host/processor_count.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// The pattern's file for number n, as the image sequence reader forms it.
std::string sequenceFile(const std::string& pattern, int64_t n) {
  char name[4096];
  if (n < 0 || n > INT32_MAX ||
      av_get_frame_filename(name, sizeof name, pattern.c_str(), int(n)) < 0)
    return pattern;
  return name;
}

// The numbers whose files of the pattern exist, in order. The pattern's
// directory is listed, so gaps of any length are found; a pattern with its
// number in a directory's name gives none.
std::vector<int64_t> sequenceNumbers(const std::string& pattern) {
  namespace fs = std::filesystem;
  std::vector<int64_t> numbers;
  const fs::path pat(pattern);
  const std::string base = pat.filename().string();
  if (av_filename_number_test(base.c_str()) == 0) return numbers;
  // The literal text around the number (a "%%" in it stands for "%").
  size_t at = base.find('%');
  while (at != std::string::npos && at + 1 < base.size() && base[at + 1] == '%')
    at = base.find('%', at + 2);
  if (at == std::string::npos) return numbers;
  size_t end = at + 1;
  while (end < base.size() && base[end] >= '0' && base[end] <= '9') ++end;
  if (end >= base.size() || base[end] != 'd') return numbers;
  auto literal = [](std::string t) {
    for (size_t i = t.find("%%"); i != std::string::npos; i = t.find("%%", i + 1)) t.erase(i, 1);
    return t;
  };
  const std::string prefix = literal(base.substr(0, at)), suffix = literal(base.substr(end + 1));
  const fs::path dir = pat.has_parent_path() ? pat.parent_path() : fs::path(".");
  std::error_code error;
  for (fs::directory_iterator it(dir, error), stop; !error && it != stop; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const int64_t n = std::stoll(digits);
    // The pattern forms exactly this name for n (its zero padding included),
    // and the file can be read: the image demuxer passes over one that cannot.
    if (fs::path(sequenceFile(pattern, n)).filename().string() == name &&
        access(it->path().c_str(), R_OK) == 0)
      numbers.push_back(n);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace

struct VideoFrameSource::Impl {
  explicit Impl(int threads) : scaler(threads) {}
  std::string path;
  VideoSourceOptions options;
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  AVStream* stream = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* decoded = nullptr;
  AVFrame* converted = nullptr;  // BGR0 at the first frame's coded size, aligned rows
  BandedScaler scaler;           // on --threads threads (one per core by default)
  VideoStreamInfo info;
  int32_t codedWidth = 0, codedHeight = 0;  // of the first frame, before turning it upright
  Orientation orientation;
  bool pending = false;   // `current` holds the first frame, not yet delivered
  bool holding = false;   // `packet` holds one the decoder has not accepted yet
  bool draining = false;  // no more packets go in; the decoder is being flushed
  bool ended = false;
  int64_t delivered = 0;            // frames handed out or skipped: the next frame's index
  int64_t produced = 0;             // frames the decoding side has passed on
  std::string corruption;           // --stop-on-damage: what ended the input, for finish()
  int64_t lastPts = INT64_MIN + 1;  // the latest packet time read so far
  int64_t stretches = 0;            // damaged stretches warned about
  bool inStretch = false;           // warned, and no intact frame since
  bool lastDamaged = false;         // the frame decodeNext() gave last is past damage
  bool sizeWarned = false;

  // Damage found in a packet (or between two) reaches the frames from that
  // packet's place in presentation order on. A decoder with a reordering
  // delay still returns frames shown before it, which are intact, so the
  // damage waits here until the first frame at or after `damagePts` comes out
  // (or one the decoder flags, or the end): that frame is the one the warning
  // precedes, and the one where --stop-on-damage ends the input. Packets sent
  // after the damage hold frames that may depend on it, so their times lower
  // `damagePts`; with --stop-on-damage none is sent.
  bool damageWaiting = false;
  std::string damageWhat;
  int64_t damagePts = AV_NOPTS_VALUE;    // unknown: the next frame out
  bool stopping = false;                 // --stop-on-damage met damage: no packet goes in
  int64_t lastSentPts = AV_NOPTS_VALUE;  // of the packet the decoder took last

  // Frames missing by their timestamps. In a stream of one constant rate
  // (see the constructor), a step of about two intervals or more is a gap;
  // any other step shows a variable rate, and the stream is not watched from
  // there on. Where the times were not all measured first, so do gaps that
  // come more often than one in kStepsPerGap steps (frames dropped by a
  // pattern, as a capture at a fraction of its stated rate has them).
  static constexpr int64_t kStepsPerGap = 16;
  bool watchGaps = false;
  bool measuredSteady = false;  // every step of the file was measured: the usual one or a rare gap
  double frameInterval = 0;     // in stream time base units
  int64_t steadySteps = 0;
  int64_t gapsSeen = 0;
  int64_t lastFramePts = AV_NOPTS_VALUE;
  bool gapExplained = false;  // the next step is reported already (missing images)

  // An image sequence is read past a missing file: its demuxer ends before
  // the first missing number, and a new one is opened at the next file present.
  bool sequence = false;
  int64_t sequenceFirst = 0;   // the number of the first image, at time 0
  int64_t sequenceNext = 0;    // the number of the image the demuxer reads next
  int64_t sequenceOffset = 0;  // added to the current demuxer's times

  // A lossy decoder on frame threads decodes ahead speculatively: its frames
  // are the one-thread decoder's as long as the stream is intact, but its
  // threads conceal damage as their timing has it and log a few frames late.
  // So at the first sign of damage (an error logged, a frame flagged, a
  // demuxer's complaint, a gap, anything that would warn) it stops, and the
  // input is opened again on one thread, past the frames handed out (see
  // VideoFrameSource::restartExactly). A frame is handed out only once the
  // threads have finished every packet sent before it came out: a thread
  // takes a new packet only when it has finished its last, so after
  // `holdSends` more packets sent.
  bool speculative = false;
  bool doubt = false;  // a sign of damage met while speculative
  int64_t sends = 0;   // packets the decoder took
  int64_t holdSends = 0;
  struct Held {
    AVFrame* frame;
    int64_t releaseAt;  // sends by which its packets are all decoded
  };
  std::deque<Held> held;

  AvErrorWatch watch;         // errors the decoder logs
  AvErrorWatch demuxerWatch;  // errors the demuxer logs
  int errorsSeen = 0;
  int demuxerErrorsSeen = 0;
  int errorsInARow = 0;            // receive calls that failed since the last frame
  std::vector<std::string> notes;  // warnings for damage before the next frame out

  // Decoding runs ahead on a thread of its own, so that decoding and the
  // conversion of the frame before overlap. Everything above `current` belongs
  // to that thread once it runs; the warnings travel with the frame they
  // precede and are printed when it is delivered, so none is printed for a
  // frame the run never reaches.
  struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
  };
  using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
  struct Decoded {
    FramePtr frame;        // null: the end of the input (or, with restart, of the speculation)
    bool restart = false;  // damage met while speculative: decode again on one thread
    bool damaged = false;
    std::vector<std::string> warnings;
  };
  BoundedQueue<Decoded> ahead{2};
  std::thread decoding;
  FramePtr current;  // the frame being delivered
  bool currentDamaged = false;
  bool reachedEnd = false;
  std::atomic<bool> stopRequested{false};  // ends a read the decoding thread waits in
  TimeBase sampleAspect, streamTimeBase;

  ~Impl() {
    stopRequested = true;
    ahead.abandon();
    if (decoding.joinable()) decoding.join();
    for (Held& h : held) av_frame_free(&h.frame);
    av_frame_free(&converted);
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }

  std::string where() const { return displayPath(path, false); }

  // Opens the demuxer on the input (an image sequence from `startNumber`).
  int openDemuxer(AVFormatContext** out, int64_t startNumber) {
    AVDictionary* demuxerOptions = nullptr;
    if (startNumber >= 0)
      av_dict_set(&demuxerOptions, "start_number", std::to_string(startNumber).c_str(), 0);
    AVFormatContext* f = avformat_alloc_context();
    if (f == nullptr) return AVERROR(ENOMEM);
    f->interrupt_callback.callback = [](void* impl) {
      return static_cast<Impl*>(impl)->stopRequested.load() ? 1 : 0;
    };
    f->interrupt_callback.opaque = this;
    f->opaque = &demuxerWatch;
    const int r =
        avformat_open_input(&f, path == "-" ? "pipe:0" : path.c_str(), nullptr, &demuxerOptions);
    av_dict_free(&demuxerOptions);
    *out = f;
    return r;
  }

  // Damage before the packet presented at `pts` (unknown: before the next
  // frame out). Goes on, or with --stop-on-damage stops taking packets and
  // drains the decoder of the frames shown before it.
  void damage(const std::string& what, int64_t pts = AV_NOPTS_VALUE) {
    doubt = true;
    if (options.stopOnDamage) {
      if (corruption.empty()) corruption = what;
      stopping = true;
      startDraining();
    } else if (inStretch) {
      return;  // warned already, and no intact frame since
    }
    if (!damageWaiting) {
      damageWaiting = true;
      damageWhat = what;
      damagePts = pts;
    } else if (damagePts != AV_NOPTS_VALUE && (pts == AV_NOPTS_VALUE || pts < damagePts)) {
      damagePts = pts;
    }
  }

  // The warning for a damaged stretch before the next frame out.
  void warnDamage(const std::string& what) {
    doubt = true;
    inStretch = true;
    notes.push_back("input " + where() + " is damaged " +
                    (produced == 0 ? std::string("before its first frame")
                                   : "after frame " + std::to_string(produced - 1)) +
                    " (" + what + "); going on with the frames that decode");
  }

  void startDraining() {
    if (draining) return;
    draining = true;
    if (holding) {
      av_packet_unref(packet);
      holding = false;
    }
    avcodec_send_packet(decoder, nullptr);
  }

  // Errors the decoder (or the demuxer) logged since the last look.
  static bool fresh(const AvErrorWatch& w, int& seen) {
    const int errors = w.errors.load();
    const bool changed = errors != seen;
    seen = errors;
    return changed;
  }
  bool newLoggedErrors() { return fresh(watch, errorsSeen); }

  // Frames missing before a frame shown at `pts`, by the stream's steady
  // rate: "" when none are, or when the stream is not watched.
  std::string gapBefore(int64_t pts) {
    if (!watchGaps || pts == AV_NOPTS_VALUE) return "";
    const int64_t last = lastFramePts;
    lastFramePts = pts;
    const bool explained = gapExplained;
    gapExplained = false;
    if (last == AV_NOPTS_VALUE || pts <= last) return "";
    const double steps = (double(pts) - double(last)) / frameInterval;  // no int64 overflow
    if (steps > 0.75 && steps < 1.25) {
      ++steadySteps;
      return "";
    }
    // At least one usual step first, and where the file's steps were not all
    // measured, kStepsPerGap of them for each gap.
    if (steps < 1.75 || steadySteps < (measuredSteady ? 1 : kStepsPerGap * (gapsSeen + 1))) {
      watchGaps = false;  // a variable rate
      return "";
    }
    ++gapsSeen;
    if (explained) return "";
    const int64_t missing = steps < 9.0e18 ? std::llround(steps) - 1 : INT64_MAX;
    return std::to_string(missing) + (missing == 1 ? " frame" : " frames") +
           " missing by the timestamps";
  }

  // Whether the frame just decoded (shown at `pts`) is past damage: it then
  // follows a damaged stretch, or ends the input with --stop-on-damage.
  bool pastDamage(int64_t pts, bool flagged, bool logged) {
    const std::string gap = gapBefore(pts);
    const bool reached =
        damageWaiting && (damagePts == AV_NOPTS_VALUE || pts == AV_NOPTS_VALUE || pts >= damagePts);
    if (!reached && !flagged && gap.empty()) return false;
    doubt = true;
    std::string what =
        reached   ? damageWhat
        : flagged ? (logged ? "the decoder reported errors" : "the decoder concealed damaged data")
                  : gap;
    if (!gap.empty() && what != gap) what += "; " + gap;
    if (reached) damageWaiting = false;
    if (options.stopOnDamage) {
      if (corruption.empty()) corruption = what;
      return true;
    }
    if (!inStretch) warnDamage(what);
    // A frame the decoder does not flag ends the stretch: the damage was in
    // the frames missing before it.
    if (!flagged) inStretch = false;
    return true;
  }

  // Reads the next packet of the stream into `packet`; false at the end of
  // the input (or where it cannot be read further).
  bool readPacket() {
    for (;;) {
      demuxerWatch.takeFirst();
      const int r = av_read_frame(format, packet);
      const bool demuxerErrors = fresh(demuxerWatch, demuxerErrorsSeen);
      const std::string message = demuxerWatch.takeFirst();
      if (r < 0) {
        // The demuxer ends at a missing image (or fails to open it, when it
        // took the sequence for longer).
        if (sequence && (r == AVERROR_EOF || !imageExists(sequenceNext)) && readPastMissingImages())
          continue;
        // As FFmpeg's tools do: a read error ends the input, after what the
        // decoder holds (all of it read intact, as at the end of the file).
        if (r != AVERROR_EOF) damage("cannot read further: " + avErrorText(r), lastPts + 1);
        else if (demuxerErrors) damage(demuxerText(message), lastPts + 1);
        return false;
      }
      if (packet->stream_index != stream->index) {
        av_packet_unref(packet);
        if (demuxerErrors) damage(demuxerText(message), lastPts + 1);
        continue;
      }
      if (sequence) {
        ++sequenceNext;
        if (packet->pts != AV_NOPTS_VALUE) packet->pts += sequenceOffset;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts += sequenceOffset;
      }
      const int64_t t = packetTime(packet);
      if (t != AV_NOPTS_VALUE && t < INT64_MAX) lastPts = std::max(lastPts, t);
      // The demuxer skipped what it could not read before this packet (a
      // broken element, a lost sync): the frames from here on may lack theirs.
      if (demuxerErrors) damage(demuxerText(message), t);
      // The demuxer knows this packet is damaged (cut short, a gap in a
      // transport stream). The decoder still gets it, as with FFmpeg's
      // tools, unless the input stops here.
      if (packet->flags & AV_PKT_FLAG_CORRUPT) damage("a damaged or incomplete packet", t);
      if (stopping) {
        av_packet_unref(packet);
        return false;
      }
      return true;
    }
  }

  // Whether image n can be read, as the image demuxer checks it.
  bool imageExists(int64_t n) const { return access(sequenceFile(path, n).c_str(), R_OK) == 0; }

  static std::string demuxerText(const std::string& message) {
    return message.empty() ? "the demuxer reported errors" : "the demuxer reported: " + message;
  }

  // At the end of an image sequence's demuxer: opens a new one at the next
  // image present after missing ones, with that damage noted; false when no
  // later image exists.
  bool readPastMissingImages() {
    const int64_t missingFrom = sequenceNext;
    const std::vector<int64_t> present = sequenceNumbers(path);
    // Always past the missing number, so that every new demuxer starts further on.
    const auto later = std::upper_bound(present.begin(), present.end(), missingFrom);
    if (later == present.end()) return false;
    const int64_t next = *later;
    const std::string from = displayPath(sequenceFile(path, missingFrom), false);
    const std::string to = displayPath(sequenceFile(path, next - 1), false);
    const int64_t count = next - missingFrom;
    damage(count == 1   ? from + " is missing"
           : count == 2 ? from + " and " + to + " are missing"
                        : std::to_string(count) + " files missing, " + from + " to " + to,
           next - sequenceFirst);
    if (stopping) return false;
    AVFormatContext* reopened = nullptr;
    const int r = openDemuxer(&reopened, next);
    if (r < 0 || reopened->nb_streams == 0) {
      avformat_close_input(&reopened);
      damage("cannot open " + displayPath(sequenceFile(path, next), false) + ": " +
             avErrorText(r < 0 ? r : AVERROR_INVALIDDATA));
      return false;
    }
    avformat_close_input(&format);
    format = reopened;
    stream = format->streams[0];
    sequenceNext = next;
    sequenceOffset = next - sequenceFirst;
    gapExplained = true;
    return true;
  }

  // Decodes the next frame into `decoded`; false at the end (or where
  // --stop-on-damage ends the input).
  bool decodeNext() {
    if (ended) return false;
    for (;;) {
      int r = avcodec_receive_frame(decoder, decoded);
      const bool logged = newLoggedErrors();
      if (r == 0) {
        errorsInARow = 0;
        const bool flagged = (decoded->flags & AV_FRAME_FLAG_CORRUPT) != 0 ||
                             decoded->decode_error_flags != 0 || logged;
        lastDamaged = pastDamage(decoded->best_effort_timestamp, flagged, logged);
        if (lastDamaged && options.stopOnDamage) {
          // No damaged frame, nor any after it, when stopping at damage.
          av_frame_unref(decoded);
          ended = true;
          return false;
        }
        return true;
      }
      if (logged && r != AVERROR_EOF) damage("the decoder reported errors", lastSentPts);
      if (r == AVERROR_EOF || (draining && r == AVERROR(EAGAIN))) {
        if (damageWaiting && !options.stopOnDamage && !inStretch) warnDamage(damageWhat);
        damageWaiting = false;
        ended = true;
        return false;
      }
      if (r != AVERROR(EAGAIN)) {
        // A packet that failed to decode; the decoder goes on with the next.
        damage(avErrorText(r), lastSentPts);
        if (++errorsInARow > 100000) {  // a decoder that fails without taking anything
          ended = true;
          return false;
        }
        continue;
      }
      if (!holding) {
        if (!readPacket()) {
          startDraining();
          continue;
        }
        holding = true;
      }
      r = avcodec_send_packet(decoder, packet);
      if (r == AVERROR(EAGAIN)) continue;  // take its frames first, then offer the packet again
      const int64_t sentPts = packetTime(packet);
      av_packet_unref(packet);
      holding = false;
      ++sends;
      if (sentPts != AV_NOPTS_VALUE) lastSentPts = sentPts;
      // A frame of a packet sent after damage may depend on what it lost.
      if (damageWaiting && sentPts != AV_NOPTS_VALUE && damagePts != AV_NOPTS_VALUE)
        damagePts = std::min(damagePts, sentPts);
      const bool loggedOnSend = newLoggedErrors();
      if (r < 0 && r != AVERROR_EOF)
        damage(avErrorText(r), sentPts);  // what it logged is explained by the failure
      else if (loggedOnSend) damage("the decoder reported errors", sentPts);
    }
  }

  static int64_t packetTime(const AVPacket* p) {
    return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
  }

  // The message for finish(): the frame where the input ended.
  std::string corruptionMessage() const {
    return "input " + where() + " is corrupt at frame " + std::to_string(delivered) + " (" +
           corruption + "); --stop-on-damage ends it there: the outputs hold the " +
           std::to_string(delivered) + " frames before it";
  }

  // Speculative decoding: decodes one more frame into `held` (or reaches the
  // end); false at a sign of damage.
  bool decodeHeld() {
    const bool got = decodeNext();
    if (doubt) return false;
    if (got) {
      AVFrame* f = av_frame_alloc();
      if (f == nullptr) return doubt = true, false;  // the exact decode says what is wrong
      av_frame_move_ref(f, decoded);
      held.push_back(Held{f, sends + holdSends});
    }
    return true;
  }

  // Speculative decoding: the next frame whose packets are all decoded into
  // `decoded`; false at the end, or with `doubt` set at a sign of damage.
  bool decodeReleased() {
    for (;;) {
      if (!held.empty() && (ended || sends >= held.front().releaseAt)) {
        av_frame_move_ref(decoded, held.front().frame);
        av_frame_free(&held.front().frame);
        held.pop_front();
        lastDamaged = false;
        return true;
      }
      if (ended || !decodeHeld()) return false;
    }
  }

  // The decoding thread: frames (with the warnings before each) into `ahead`.
  void decodeAhead() {
    for (;;) {
      Decoded item;
      const bool got = speculative ? decodeReleased() : decodeNext();
      if (speculative && doubt) {
        item.restart = true;
        ahead.push(std::move(item));
        break;
      }
      if (got) {
        item.frame.reset(av_frame_alloc());
        if (item.frame) av_frame_move_ref(item.frame.get(), decoded);
        item.damaged = lastDamaged;
        av_frame_unref(decoded);
        ++produced;
      }
      item.warnings = std::move(notes);
      notes.clear();
      const bool last = !item.frame;
      if (!ahead.push(std::move(item)) || last) break;
    }
    ahead.close();
  }

  // Prints the warnings that came with a frame (or with the end).
  void announce(std::vector<std::string>& warnings) {
    for (const std::string& w : warnings) {
      ++stretches;
      toolWarning(w);
    }
    warnings.clear();
  }

  enum class Next { Frame, End, Restart };
  Next next() {
    if (pending) {
      pending = false;
      return Next::Frame;
    }
    current.reset();
    if (reachedEnd) return Next::End;
    std::optional<Decoded> item = ahead.pop();
    if (item && item->restart) return Next::Restart;
    if (item) announce(item->warnings);
    if (!item || !item->frame) {
      reachedEnd = true;
      return Next::End;
    }
    current = std::move(item->frame);
    currentDamaged = item->damaged;
    return Next::Frame;
  }

  void convert(Frame& frame) {
    const int w = codedWidth, h = codedHeight;
    if ((current->width != w || current->height != h) && !sizeWarned) {
      sizeWarned = true;
      toolWarning("input " + where() + " changes its frame size at frame " +
                  std::to_string(delivered) + " from " + std::to_string(w) + "x" +
                  std::to_string(h) + " to " + std::to_string(current->width) + "x" +
                  std::to_string(current->height) + "; every frame is scaled to " +
                  std::to_string(w) + "x" + std::to_string(h));
    }
    const AVPixFmtDescriptor* desc = pixelFormatOf(current.get());
    if (desc == nullptr)
      throw ToolError("input " + where() + " has pictures in an unknown pixel format (" +
                      std::to_string(current->format) + ")");
    const auto srcFormat = AVPixelFormat(current->format);
    const bool rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    const bool sameSize = current->width == w && current->height == h;
    // Same-size RGB: point sampling, so each pixel maps to itself exactly.
    const int flags = (rgb && sameSize ? SWS_POINT : SWS_BICUBIC) | SWS_ACCURATE_RND |
                      SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_BITEXACT;
    if (!scaler.prepare(current->width, current->height, srcFormat, w, h, AV_PIX_FMT_BGR0, flags))
      throw ToolError("cannot convert the " + std::string(desc->name) + " pictures of input " +
                      where() + " to 32-bit RGB");
    if (!rgb) {
      for (SwsContext* band : scaler.contexts()) {
        int* invTable;
        int srcRange;
        int* table;
        int dstRange, brightness, contrast, saturation;
        if (sws_getColorspaceDetails(band, &invTable, &srcRange, &table, &dstRange, &brightness,
                                     &contrast, &saturation) >= 0) {
          const ColourChoice c = colourOf(current.get(), srcRange != 0);
          sws_setColorspaceDetails(band, sws_getCoefficients(c.swsMatrix), c.fullRange ? 1 : 0,
                                   table, 1, brightness, contrast, saturation);
        }
      }
    }
    frame.width = info.width;
    frame.height = info.height;
    frame.pixels.resize(size_t(w) * size_t(h));
    int r;
    if (orientation.identity()) {
      // Straight into the frame, each band's bits 24-31 cleared on its own thread.
      ExternalFrame out(reinterpret_cast<uint8_t*>(frame.pixels.data()), w * int(sizeof(Pixel32)),
                        w, h, AV_PIX_FMT_BGR0);
      if (out.frame == nullptr) throw ToolError("out of memory reading input " + where());
      struct Rows {
        Pixel32* pixels;
        size_t width;
      } rows{frame.pixels.data(), size_t(w)};
      r = scaler.convert(
          out.frame, current.get(),
          [](void* ctx, int first, int count) {
            const Rows& f = *static_cast<const Rows*>(ctx);
            Pixel32* p = f.pixels + size_t(first) * f.width;
            for (size_t i = 0, n = size_t(count) * f.width; i < n; ++i) p[i] &= 0x00FFFFFFu;
          },
          &rows);
    } else {
      r = scaler.convert(converted, current.get());
      if (r >= 0) {
        const auto* src = reinterpret_cast<const Pixel32*>(converted->data[0]);
        orientPicture(src, converted->linesize[0] / ptrdiff_t(sizeof(Pixel32)), w, h, orientation,
                      frame.pixels.data());
        for (Pixel32& p : frame.pixels) p &= 0x00FFFFFFu;
      }
    }
    if (r < 0)
      throw ToolError("cannot convert the " + std::string(desc->name) + " pictures of input " +
                      where() + " to 32-bit RGB: " + avErrorText(r));
  }

  // The frame's pixel format, if it is one the libraries define.
  static const AVPixFmtDescriptor* pixelFormatOf(const AVFrame* f) {
    return f->format >= 0 && f->format < AV_PIX_FMT_NB
               ? av_pix_fmt_desc_get(AVPixelFormat(f->format))
               : nullptr;
  }

  ColourChoice colourOf(const AVFrame* f, bool fullRangeFormat) const {
    return chooseColour(libraryEnumValue(f->colorspace), libraryEnumValue(f->color_range),
                        f->height, fullRangeFormat);
  }
};

namespace {

// Frame buffers cleared before the decoder writes them. Where damage leaves
// part of a picture unwritten (an FFV1 slice that failed its checksum), the
// decoder would show whatever an earlier frame left in the reused buffer,
// which differs from run to run; cleared, every run shows the same.
int clearedBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
  const int r = avcodec_default_get_buffer2(context, frame, flags);
  if (r < 0) return r;
  for (AVBufferRef* b : frame->buf)
    if (b != nullptr) std::memset(b->data, 0, b->size);
  return 0;
}

std::string streamText(const AVStream* s) {
  const AVCodecParameters* p = s->codecpar;
  const int type = libraryEnumValue(p->codec_type);
  const char* kind = type == AVMEDIA_TYPE_VIDEO        ? "video"
                     : type == AVMEDIA_TYPE_AUDIO      ? "audio"
                     : type == AVMEDIA_TYPE_SUBTITLE   ? "subtitles"
                     : type == AVMEDIA_TYPE_DATA       ? "data"
                     : type == AVMEDIA_TYPE_ATTACHMENT ? "attachment"
                                                       : "unknown";
  std::string text = std::string(kind) + ": " + avcodec_get_name(p->codec_id);
  if (type == AVMEDIA_TYPE_VIDEO) {
    text += ", " + std::to_string(p->width) + "x" + std::to_string(p->height);
    if (s->disposition & AV_DISPOSITION_ATTACHED_PIC) text += " (cover picture)";
  } else if (type == AVMEDIA_TYPE_AUDIO && p->sample_rate > 0) {
    text += ", " + std::to_string(p->sample_rate) + " Hz";
  }
  return text;
}

// True when the file's first bytes are MP4/QuickTime boxes. The demuxer is
// also tried on a file of any other content by its name (a text file called
// clip.mp4), and then misses the index just as in a file cut short.
bool startsLikeMp4(const std::string& path) {
  std::vector<uint8_t> head(4096 + AVPROBE_PADDING_SIZE, 0);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  const size_t n = std::fread(head.data(), 1, 4096, f);
  std::fclose(f);
  AVProbeData probe{};
  probe.filename = "";  // judged by the content alone
  probe.buf = head.data();
  probe.buf_size = int(n);
  int score = 0;
  const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
  return format != nullptr && std::strncmp(format->name, "mov,", 4) == 0;
}

}  // namespace

VideoFrameSource::VideoFrameSource(const std::string& path, int streamIndex)
    : VideoFrameSource(path, [&] {
        VideoSourceOptions o;
        o.streamIndex = streamIndex;
        return o;
      }()) {}

namespace {

// A speculative decode met damage before the first frame was safe.
struct RetryExactly {};

}  // namespace

VideoFrameSource::VideoFrameSource(const std::string& path, const VideoSourceOptions& options) {
  try {
    impl_ = open(path, options, false);
  } catch (const RetryExactly&) {
    VideoSourceOptions exact = options;
    exact.lossyThreads = 1;
    impl_ = open(path, exact, false);
  }
  // Read here once: the reading thread may swap impl_ (restartExactly) while
  // others ask.
  info_ = &impl_->info;
  timeBase_ = impl_->streamTimeBase;
  pixelAspect_ = impl_->sampleAspect;
}

std::unique_ptr<VideoFrameSource::Impl> VideoFrameSource::open(const std::string& path,
                                                               const VideoSourceOptions& options,
                                                               bool again) {
  auto impl = std::make_unique<Impl>(options.threads > 0 ? options.threads : processorCount());
  Impl& m = *impl;
  m.path = path;
  m.options = options;
  int streamIndex = options.streamIndex;
  const std::string where = m.where();
  // "-" is standard input, as for raw frames.
  const bool sequence = path != "-" && av_filename_number_test(path.c_str()) != 0;
  if (options.startNumber >= 0 && !sequence)
    throw ToolError("--start-number applies to an image sequence (a name with %d), not to input " +
                    where);
  int r = m.openDemuxer(&m.format, options.startNumber);
  if (m.format == nullptr && r == AVERROR(ENOMEM))
    throw ToolError("out of memory opening input " + where);
  if (r < 0) {
    if (r == AVERROR_INVALIDDATA && m.demuxerWatch.takeFirst() == "moov atom not found" &&
        (path == "-" || startsLikeMp4(path)))
      throw ToolError("input " + where + " is an MP4/QuickTime file without its index (the " +
                      "'moov' box, which is written last): it was cut short before the end; " +
                      "a file written with -movflags faststart has its index first and stays " +
                      "readable up to where it is cut");
    if (r == AVERROR_INVALIDDATA)
      throw ToolError("input " + where + " is not a video the FFmpeg libraries can read");
    if (sequence && r == AVERROR(ENOENT)) {
      // The sequence reader looks for the first image among five numbers from the start number.
      const int64_t first = options.startNumber >= 0 ? options.startNumber : 0;
      throw ToolError("input " + where + ": no first image '" + sequenceFile(path, first) +
                      "' (nor up to '" + sequenceFile(path, first + 4) + "')" +
                      (options.startNumber >= 0
                           ? " for --start-number " + std::to_string(first)
                           : std::string("; --start-number N names the first")));
    }
    throw ToolError("cannot open input " + where + ": " + avErrorText(r));
  }
  // An MP4/QuickTime file whose index follows its pictures: through a pipe
  // the demuxer reaches the index only past them, and cannot go back.
  if (std::strncmp(m.format->iformat->name, "mov,", 4) == 0 && m.format->pb != nullptr &&
      !(m.format->pb->seekable & AVIO_SEEKABLE_NORMAL)) {
    const int64_t readTo = avio_tell(m.format->pb);
    for (unsigned i = 0; i < m.format->nb_streams; ++i)
      if (const AVIndexEntry* e = avformat_index_get_entry(m.format->streams[i], 0);
          e != nullptr && e->pos < readTo)
        throw ToolError("input " + where + " is an MP4/QuickTime file with its index at the " +
                        "end, which a pipe cannot reach before the pictures are gone: read it " +
                        "from a file, or write it with -movflags faststart");
  }
  r = avformat_find_stream_info(m.format, nullptr);
  if (r < 0) throw ToolError("cannot read the streams of input " + where + ": " + avErrorText(r));
  m.info.streamCount = int(m.format->nb_streams);
  m.info.container = m.format->iformat->name;
  auto isVideo = [](const AVStream* s) {
    return libraryEnumValue(s->codecpar->codec_type) == AVMEDIA_TYPE_VIDEO;
  };
  for (unsigned i = 0; i < m.format->nb_streams; ++i) {
    const AVStream* s = m.format->streams[i];
    m.info.streams.push_back(streamText(s));
    if (libraryEnumValue(s->codecpar->codec_type) == AVMEDIA_TYPE_AUDIO) m.info.hasAudio = true;
  }
  if (streamIndex >= 0) {
    if (streamIndex >= int(m.format->nb_streams))
      throw ToolError("input " + where + " has no stream " + std::to_string(streamIndex) +
                      " (it has " + std::to_string(m.format->nb_streams) + ")");
    if (!isVideo(m.format->streams[streamIndex]))
      throw ToolError("stream " + std::to_string(streamIndex) + " of input " + where +
                      " is not a video stream");
  } else {
    for (unsigned i = 0; i < m.format->nb_streams; ++i) {
      const AVStream* s = m.format->streams[i];
      if (isVideo(s) && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        streamIndex = int(i);
        break;
      }
    }
    if (streamIndex < 0) throw ToolError("input " + where + " has no video stream");
  }
  m.stream = m.format->streams[streamIndex];
  for (unsigned i = 0; i < m.format->nb_streams; ++i)
    if (int(i) != streamIndex) m.format->streams[i]->discard = AVDISCARD_ALL;
  m.info.streamIndex = streamIndex;

  const AVCodec* codec = avcodec_find_decoder(m.stream->codecpar->codec_id);
  if (codec == nullptr)
    throw ToolError("input " + where + ": no decoder for its " +
                    avcodec_get_name(m.stream->codecpar->codec_id) + " video");
  m.decoder = avcodec_alloc_context3(codec);
  m.packet = av_packet_alloc();
  m.decoded = av_frame_alloc();
  m.converted = av_frame_alloc();
  if (m.decoder == nullptr || m.packet == nullptr || m.decoded == nullptr || m.converted == nullptr)
    throw ToolError("out of memory opening input " + where);
  avcodec_parameters_to_context(m.decoder, m.stream->codecpar);
  m.decoder->pkt_timebase = m.stream->time_base;
  // Check every checksum the format carries, and count the errors the decoder
  // logs as damage. The exact decode runs without frame threads, so each
  // packet is decoded within the call that hands it over and a logged error
  // falls between the right frames. Lossy decoders conceal damage differently
  // with different slice-thread counts too, so they decode on one thread (the
  // reader's own, beside the filter); lossless ones, whose slices are
  // independent, use up to --threads slice threads. Frames and messages are
  // then the same on every machine. Ahead of that, a lossy decoder may decode
  // on frame threads speculatively, up to the first sign of damage (see Impl).
  m.decoder->err_recognition |= AV_EF_CRCCHECK;
  m.decoder->opaque = &m.watch;
  m.decoder->thread_type = FF_THREAD_SLICE;
  m.decoder->get_buffer2 = clearedBuffer;
  const AVCodecDescriptor* d = avcodec_descriptor_get(codec->id);
  const bool lossless =
      d != nullptr && (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY);
  m.decoder->thread_count = !lossless ? 1 : options.threads > 0 ? options.threads : 0;
  // (Not from a pipe, which cannot be read again.)
  m.speculative = !lossless && options.lossyThreads > 1 && path != "-" &&
                  (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) != 0;
  if (m.speculative) {
    m.decoder->thread_type = FF_THREAD_FRAME;
    m.decoder->thread_count = options.lossyThreads;
    m.holdSends = options.lossyThreads + 1;  // one more than it needs, to be sure
  }
  r = avcodec_open2(m.decoder, codec, nullptr);
  if (r < 0)
    throw ToolError("cannot open the " + std::string(codec->name) + " decoder for input " + where +
                    ": " + avErrorText(r));
  m.info.codec = codec->name;
  m.info.codecLong = codec->long_name ? codec->long_name : codec->name;

  AVRational rate = m.stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = m.stream->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) {
    av_reduce(&rate.num, &rate.den, rate.num, rate.den, INT32_MAX);
    m.info.rate = FrameRate{rate.num, rate.den};
    m.info.rateKnown = true;
  }
  const InputTiming timing = measureInputTiming(path, m.format, streamIndex);
  if (timing.measured && timing.variable) {
    m.info.rateVariable = true;
    m.info.averageRate = timing.average;
    m.info.timedFrames = timing.frames;
    m.info.timedSeconds = timing.seconds;
  }
  if (m.stream->nb_frames > 0) {
    m.info.frames = m.stream->nb_frames;
    // A header can count frame slots that hold no picture (a capture's
    // dropped frames); the demuxer's index, where it lists every packet, says so.
    const int entries = avformat_index_get_entries_count(m.stream);
    int64_t filled = 0;
    for (int i = 0; i < entries; ++i)
      if (const AVIndexEntry* e = avformat_index_get_entry(m.stream, i);
          e != nullptr && e->size > 0)
        ++filled;
    if (entries > 0 && filled != m.stream->nb_frames) {
      m.info.framesEstimated = true;
      m.info.framesNote =
          "the header's count; the index lists " + std::to_string(filled) + " packets";
    }
  } else if (m.info.rateVariable) {
    // The duration times the stated rate would count the frames that never come.
    m.info.frames = timing.frames;
    m.info.framesEstimated = true;
    m.info.framesNote = "the packets counted";
  } else if (m.info.rateKnown) {
    double seconds = -1;
    if (m.stream->duration > 0 && m.stream->duration != AV_NOPTS_VALUE)
      seconds = double(m.stream->duration) * av_q2d(m.stream->time_base);
    else if (m.format->duration > 0) seconds = double(m.format->duration) / AV_TIME_BASE;
    if (seconds > 0) {
      m.info.frames = int64_t(seconds * m.info.rate.value() + 0.5);
      m.info.framesEstimated = true;
      m.info.framesNote = "from the duration";
    }
  }

  // Gaps in the timestamps are looked for in a stream of one constant rate:
  // where every frame's time was measured, one whose steps are the usual one
  // but for a few gaps; elsewhere one whose container states a constant rate
  // (and then only while the frames keep to it).
  const AVRational base = m.stream->r_frame_rate, average = m.stream->avg_frame_rate;
  if (timing.measured) {
    m.watchGaps = m.measuredSteady = timing.steadyWithGaps;
    m.frameInterval = double(timing.usualStep);
  } else if (base.num > 0 && base.den > 0 && average.num > 0 && average.den > 0 &&
             m.stream->time_base.num > 0 && m.stream->time_base.den > 0 &&
             std::fabs(av_q2d(average) / av_q2d(base) - 1) < 1e-4) {
    m.watchGaps = true;
    m.frameInterval = double(m.stream->time_base.den) * double(base.den) /
                      (double(m.stream->time_base.num) * double(base.num));
  }
  if (sequence && std::strcmp(m.format->iformat->name, "image2") == 0) {
    // The first image, as the demuxer found it among five numbers.
    const int64_t from = options.startNumber >= 0 ? options.startNumber : 0;
    m.sequence = true;
    m.sequenceFirst = from;
    for (int64_t n = from; n < from + 5; ++n)
      if (m.imageExists(n)) {
        m.sequenceFirst = n;
        break;
      }
    m.sequenceNext = m.sequenceFirst;
    // The demuxer counts the images up to the first missing one; the run reads past it.
    const std::vector<int64_t> present = sequenceNumbers(path);
    const auto count =
        int64_t(present.end() - std::lower_bound(present.begin(), present.end(), m.sequenceFirst));
    if (count > 0 && !present.empty() && present.back() - m.sequenceFirst + 1 != count) {
      m.info.frames = count;
      m.info.framesEstimated = true;
      m.info.framesNote = "the files of the sequence, with gaps in their numbers";
    }
  }
  // What the demuxer logged while the libraries probed the start of the file
  // cannot be placed (the packets it read are handed out again later); the
  // damage there still shows in the timestamps or to the decoder.
  m.demuxerErrorsSeen = m.demuxerWatch.errors.load();

  // The first frame fixes the size of every frame delivered.
  if (!m.decodeNext()) {
    if (m.speculative && m.doubt) throw RetryExactly{};
    m.announce(m.notes);
    if (!m.corruption.empty()) throw ToolError(m.corruptionMessage());
    throw ToolError("input " + where + " holds no decodable video frame");
  }
  if (m.speculative && m.doubt) throw RetryExactly{};
  m.announce(m.notes);  // damage before the first frame
  m.current.reset(av_frame_alloc());
  if (!m.current) throw ToolError("out of memory opening input " + where);
  av_frame_move_ref(m.current.get(), m.decoded);
  if (m.speculative) {
    // The first frame too goes out only once its packets are all decoded.
    const int64_t safeAt = m.sends + m.holdSends;
    while (!m.ended && m.sends < safeAt)
      if (!m.decodeHeld()) throw RetryExactly{};
  }
  m.produced = 1;
  m.pending = true;
  m.currentDamaged = m.lastDamaged;
  m.codedWidth = m.current->width;
  m.codedHeight = m.current->height;
  if (m.codedWidth <= 0 || m.codedHeight <= 0)
    throw ToolError("input " + where + " has frames of no size");
  const AVPixFmtDescriptor* desc = Impl::pixelFormatOf(m.current.get());
  m.info.pixelFormat = desc != nullptr ? desc->name : "unknown";

  // What the conversion will use, as --info shows it.
  if (desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_RGB)) {
    m.info.matrix = "none (RGB pictures)";
    m.info.range = "full (0-255)";
  } else {
    const bool jpegFormat = desc != nullptr && std::strncmp(desc->name, "yuvj", 4) == 0;
    const ColourChoice c = m.colourOf(m.current.get(), jpegFormat);
    m.info.matrix = c.matrixText;
    m.info.range = c.rangeText;
  }
  m.info.fieldOrder = fieldOrderText(libraryEnumValue(m.stream->codecpar->field_order));
  const int32_t* matrix = nullptr;
  if (const AVFrameSideData* sd =
          av_frame_get_side_data(m.current.get(), AV_FRAME_DATA_DISPLAYMATRIX);
      sd != nullptr && sd->size >= 9 * sizeof(int32_t))
    matrix = reinterpret_cast<const int32_t*>(sd->data);
  size_t sideSize = 0;
  if (const uint8_t* sd = av_stream_get_side_data(m.stream, AV_PKT_DATA_DISPLAYMATRIX, &sideSize);
      matrix == nullptr && sd != nullptr && sideSize >= 9 * sizeof(int32_t))
    matrix = reinterpret_cast<const int32_t*>(sd);
  std::string odd;
  const Orientation stated = orientationFromDisplayMatrix(matrix, &odd);
  if (options.autorotate) m.orientation = stated;
  if (!odd.empty()) {
    m.info.rotation = "none (the stream asks for " + odd + ", which is not a quarter turn)";
    if (!again)
      toolWarning("input " + where + " asks to be shown turned by " + odd +
                  "; only quarter turns are applied, so its frames stay as coded");
  } else if (!options.autorotate && !stated.identity()) {
    m.info.rotation = "none (--no-autorotate; the stream asks for " + stated.text + ")";
  } else {
    m.info.rotation = m.orientation.text;
  }
  m.info.width = m.orientation.transpose ? m.codedHeight : m.codedWidth;
  m.info.height = m.orientation.transpose ? m.codedWidth : m.codedHeight;

  m.converted->format = AV_PIX_FMT_BGR0;
  m.converted->width = m.codedWidth;
  m.converted->height = m.codedHeight;
  r = av_frame_get_buffer(m.converted, 0);
  if (r < 0) throw ToolError("cannot allocate frames for input " + where + ": " + avErrorText(r));

  // Read now: the demuxer works on the decoding thread from here on.
  AVRational sar = av_guess_sample_aspect_ratio(m.format, m.stream, nullptr);
  if (sar.num > 0 && sar.den > 0) {
    av_reduce(&sar.num, &sar.den, sar.num, sar.den, INT32_MAX);
    // A picture turned on its side has its pixels' shape turned too.
    if (m.orientation.transpose) std::swap(sar.num, sar.den);
    m.sampleAspect = TimeBase{sar.num, sar.den};
  }
  m.streamTimeBase = TimeBase{m.stream->time_base.num, m.stream->time_base.den};
  m.decoding = std::thread([&m] { m.decodeAhead(); });
  return impl;
}

bool VideoFrameSource::advance() {
  for (;;) {
    const Impl::Next n = impl_->next();
    if (n != Impl::Next::Restart) return n == Impl::Next::Frame;
    restartExactly();
  }
}

// The speculative decode met damage: the input is opened again on one thread
// and decoded up to the frames handed out (the same frames: they came out
// before any sign of damage, with every packet before them decoded), from
// where it goes on as a one-thread decode would have from the start.
void VideoFrameSource::restartExactly() {
  Impl& old = *impl_;
  VideoSourceOptions exact = old.options;
  exact.lossyThreads = 1;
  std::unique_ptr<Impl> m = open(old.path, exact, true);
  const std::string changed = "input " + old.where() + " changed while it was read";
  if (m->codedWidth != old.codedWidth || m->codedHeight != old.codedHeight ||
      m->info.width != old.info.width || m->info.height != old.info.height)
    throw ToolError(changed);
  for (int64_t i = 0; i < old.delivered; ++i)
    if (m->next() != Impl::Next::Frame) throw ToolError(changed);
  m->delivered = old.delivered;
  m->sizeWarned = old.sizeWarned;
  m->stretches += old.stretches;
  // What the run was told (the stream's description) stays where it was: the
  // old reader is kept, its decoder and demuxer closed.
  old.stopRequested = true;
  old.ahead.abandon();
  if (old.decoding.joinable()) old.decoding.join();
  avcodec_free_context(&old.decoder);
  avformat_close_input(&old.format);
  retired_ = std::move(impl_);
  impl_ = std::move(m);
}

VideoFrameSource::~VideoFrameSource() = default;

int32_t VideoFrameSource::width() const { return info_->width; }
int32_t VideoFrameSource::height() const { return info_->height; }
FrameRate VideoFrameSource::frameRate() const { return info_->rate; }
int64_t VideoFrameSource::frameCount() const { return info_->frames; }
TimeBase VideoFrameSource::pixelAspect() const { return pixelAspect_; }
TimeBase VideoFrameSource::timeBase() const { return timeBase_; }
const VideoStreamInfo& VideoFrameSource::info() const { return *info_; }
// (Asked once the reading is over.)
int64_t VideoFrameSource::damagedStretches() const { return impl_->stretches; }

bool VideoFrameSource::read(Frame& frame) {
  if (!advance()) return false;
  impl_->convert(frame);
  const int64_t pts = impl_->current->best_effort_timestamp;
  frame.pts = pts == AV_NOPTS_VALUE ? kNoTimestamp : pts;
  frame.index = impl_->delivered++;
  frame.damaged = impl_->currentDamaged;
  return true;
}

bool VideoFrameSource::skip(Frame&) {
  if (!advance()) return false;
  ++impl_->delivered;
  return true;
}

void VideoFrameSource::finish() {
  // Damage the decoding thread met beyond the frames the run took is not the run's.
  if (impl_->reachedEnd && !impl_->corruption.empty()) throw ToolError(impl_->corruptionMessage());
}
