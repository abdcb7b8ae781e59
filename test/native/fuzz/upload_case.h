// The data of an ingest made of arbitrary bytes: an Arrow IPC stream (or
// several back to back) read by UploadStream as it arrives in pieces, and,
// when the bytes start with the file magic, an Arrow IPC file read through
// its footer by ipc_file_messages.
//
// Input:
//   u8    k = byte % 16: how many piece sizes follow
//   k u8  piece sizes, used in turn until the data is cut up (0 hands over
//         an empty piece); no sizes, or only zeros, give the data as one piece
//   bytes the data
//
// Checked:
//   - the data as one piece and as the chosen pieces ends the same way: the
//     same messages (header and body bytes) handed on, then the same failure
//     text, or both finish() cleanly;
//   - every body handed on is the message's own: exactly as long as its
//     header says, made of non-empty ranges of the pieces it was cut from
//     (held by those pieces' owners), lying in the data just after the
//     header, in order, one message after another;
//   - a clean finish() means the messages form one stream a fresh decoder
//     takes whole: the Schema first, then batches that decode;
//   - a file either fails or yields messages whose bodies lie in the file,
//     carry its owner, and decode again through a fresh decoder; framed as
//     an IPC stream they come out of UploadStream exactly as they went in.
//
// Pieces are copied into blocks of their own, and the blocks dropped before
// the bodies are read, so a body that outlives its owner's hold shows up
// under ASan.
//
// Shared by the libFuzzer target and by the native regression test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "arrow/ipc_message.h"
#include "arrow/stream_decoder.h"
#include "arrow/upload_file.h"
#include "arrow/upload_stream.h"
#include "common/shared_bytes.h"

namespace orvane::fuzz {

struct UploadInput {
  std::vector<size_t> piece_sizes;  // empty: one piece
  std::span<const uint8_t> data;
};

inline UploadInput split_upload_input(std::span<const uint8_t> input) {
  UploadInput out;
  if (input.empty()) return out;
  const size_t count = std::min<size_t>(input[0] % 16, input.size() - 1);
  bool any = false;
  for (size_t i = 0; i < count; ++i) {
    out.piece_sizes.push_back(input[1 + i]);
    any = any || input[1 + i] != 0;
  }
  if (!any) out.piece_sizes.clear();
  out.data = input.subspan(1 + count);
  return out;
}

// A piece in a block of its own; `offset` is where it starts in the data.
struct UploadPiece {
  size_t offset = 0;
  std::vector<uint8_t> bytes;
};

inline std::vector<std::shared_ptr<const UploadPiece>> cut_pieces(const UploadInput& input) {
  std::vector<std::shared_ptr<const UploadPiece>> pieces;
  const auto add = [&](size_t at, size_t n) {
    pieces.push_back(std::make_shared<const UploadPiece>(
        UploadPiece{at, std::vector<uint8_t>(input.data.begin() + at, input.data.begin() + at + n)}));
  };
  if (input.piece_sizes.empty()) {
    add(0, input.data.size());
    return pieces;
  }
  for (size_t at = 0, turn = 0; at < input.data.size(); ++turn) {
    const size_t n = std::min(input.piece_sizes[turn % input.piece_sizes.size()], input.data.size() - at);
    add(at, n);
    at += n;
  }
  return pieces;
}

// One message handed on, read out while its pieces were still held by the
// run, and its body as handed on, to be read again once they are not.
struct HandedOn {
  std::vector<uint8_t> header;
  std::vector<uint8_t> body;
  SharedBytes shared_body;  // read again once the pieces are dropped
};

struct UploadOutcome {
  std::vector<HandedOn> messages;
  std::optional<std::string> failure;  // from next() or finish()
  std::optional<std::string> problem;  // a broken property, found on the way
};

inline std::vector<uint8_t> bytes_of(const SharedBytes& bytes) {
  std::vector<uint8_t> out(bytes.size());
  bytes.copy_to(0, bytes.size(), out.data());
  return out;
}

// Where each chunk of `body` lies in the data, given the pieces it may come
// from; a problem when one lies elsewhere, is empty, or is not held by the
// piece it lies in.
inline std::optional<std::string> locate_body(const SharedBytes& body,
                                              const std::vector<std::shared_ptr<const UploadPiece>>& pieces,
                                              size_t& start) {
  std::optional<size_t> next;
  for (const SharedChunk& chunk : body.chunks()) {
    if (chunk.size == 0) return "a body holds an empty range";
    const auto* piece = static_cast<const UploadPiece*>(chunk.owner.get());
    const auto known = std::ranges::find_if(pieces, [&](const auto& p) { return p.get() == piece; });
    if (known == pieces.end()) return "a body range is not held by a piece";
    const uint8_t* begin = piece->bytes.data();
    if (chunk.data < begin || chunk.data > begin + piece->bytes.size() ||
        chunk.size > static_cast<size_t>(begin + piece->bytes.size() - chunk.data)) {
      return "a body range lies outside the piece that holds it";
    }
    const size_t at = piece->offset + static_cast<size_t>(chunk.data - begin);
    if (next && at != *next) return "a body's ranges are not consecutive in the data";
    if (!next) start = at;
    next = at + chunk.size;
  }
  return std::nullopt;
}

// Feeds the pieces to an UploadStream, calling next() after each until it
// yields nothing, and finish() at the end, checking each message as it comes.
inline UploadOutcome run_upload(std::span<const uint8_t> data,
                                const std::vector<std::shared_ptr<const UploadPiece>>& pieces) {
  UploadOutcome out;
  arrow::UploadStream stream;
  size_t consumed = 0;  // the data up to the end of the last message handed on
  size_t appended = 0;
  const auto take = [&]() -> bool {
    for (;;) {
      auto next = stream.next();
      if (!next.ok()) {
        out.failure = next.error().render();
        return false;
      }
      if (!*next) return true;
      arrow::UploadMessage& message = **next;
      auto verified = arrow::VerifiedMessage::verify(message.header);
      if (!verified.ok()) {
        out.problem = "a header handed on does not verify: " + verified.error().render();
        return false;
      }
      const int64_t declared = verified->message().body_length();
      if (declared < 0 || static_cast<uint64_t>(declared) != message.body.size()) {
        out.problem = "a body of " + std::to_string(message.body.size()) + " bytes for a header that says " +
                      std::to_string(declared);
        return false;
      }
      // What the stream still holds is what follows the message in the data.
      if (stream.held() > appended || message.body.size() > appended - stream.held()) {
        out.problem = "the stream holds more bytes than came after the message handed on";
        return false;
      }
      const size_t end = appended - stream.held();
      const size_t start = end - message.body.size();
      if (message.body.size() > 0) {
        size_t found = 0;
        if (auto problem = locate_body(message.body, pieces, found)) {
          out.problem = *problem;
          return false;
        }
        if (found != start) {
          out.problem = "a body lies at " + std::to_string(found) + " in the data, not just before the " +
                        std::to_string(stream.held()) + " bytes held";
          return false;
        }
      }
      // The header is a copy; the bytes it came from end where the body
      // starts, after a length prefix that follows the last message.
      if (start < consumed + 4 + message.header.size() ||
          !std::equal(message.header.begin(), message.header.end(), data.begin() + (start - message.header.size()))) {
        out.problem = "a header handed on is not the bytes before its body in the data";
        return false;
      }
      consumed = end;
      out.messages.push_back({std::move(message.header), bytes_of(message.body), message.body});
    }
  };
  for (const auto& piece : pieces) {
    stream.append(SharedChunk{piece->bytes.data(), piece->bytes.size(), piece});
    appended += piece->bytes.size();
    if (!take()) return out;
  }
  if (auto finished = stream.finish(); !finished.ok()) out.failure = finished.error().render();
  return out;
}

inline bool same_messages(const std::vector<HandedOn>& a, const std::vector<HandedOn>& b) {
  return std::ranges::equal(a, b, [](const HandedOn& x, const HandedOn& y) {
    return x.header == y.header && x.body == y.body;
  });
}

// Whether the messages, all handed on, make one stream that decodes whole.
inline std::optional<std::string> decode_again(const std::vector<HandedOn>& messages) {
  arrow::StreamDecoder decoder;
  for (size_t i = 0; i < messages.size(); ++i) {
    const bool is_schema = arrow::VerifiedMessage::verify(messages[i].header)->message().header_type() ==
                           fb::MessageHeader::Schema;
    if (is_schema != (i == 0)) return "message " + std::to_string(i + 1) + " handed on is out of place";
    auto pushed = decoder.push(messages[i].header, SharedBytes::from_vector(messages[i].body));
    if (!pushed.ok()) return "message " + std::to_string(i + 1) + " handed on does not decode: " + pushed.error().render();
  }
  return std::nullopt;
}

inline std::optional<std::string> check_stream_upload(const UploadInput& input) {
  UploadOutcome whole, pieces;
  {
    const UploadInput one{{}, input.data};
    whole = run_upload(input.data, cut_pieces(one));
    pieces = run_upload(input.data, cut_pieces(input));
  }  // every piece's block is dropped here but for the bodies' holds
  for (const UploadOutcome* outcome : {&whole, &pieces}) {
    if (outcome->problem) return (outcome == &whole ? "as one piece: " : "in pieces: ") + *outcome->problem;
    for (const HandedOn& message : outcome->messages) {
      if (bytes_of(message.shared_body) != message.body) return "a body changed once its pieces were dropped";
    }
  }
  if (!same_messages(whole.messages, pieces.messages)) {
    return "the messages handed on depend on where the data is cut (" + std::to_string(whole.messages.size()) +
           " as one piece, " + std::to_string(pieces.messages.size()) + " in pieces)";
  }
  if (whole.failure != pieces.failure) {
    return "the outcome depends on where the data is cut: \"" + whole.failure.value_or("finished") + "\" as one piece, \"" +
           pieces.failure.value_or("finished") + "\" in pieces";
  }
  if (!whole.failure) {
    if (whole.messages.empty()) return "a clean finish with no message handed on";
    if (auto problem = decode_again(whole.messages)) return *problem;
  }
  return std::nullopt;
}

inline std::vector<uint8_t> framed_stream(const std::vector<arrow::UploadMessage>& messages) {
  std::vector<uint8_t> out;
  for (const arrow::UploadMessage& message : messages) {
    const auto length = static_cast<uint32_t>(message.header.size());
    const uint8_t prefix[8] = {0xFF, 0xFF, 0xFF, 0xFF, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    out.insert(out.end(), std::begin(prefix), std::end(prefix));
    out.insert(out.end(), message.header.begin(), message.header.end());
    const std::vector<uint8_t> body = bytes_of(message.body);
    out.insert(out.end(), body.begin(), body.end());
  }
  const uint8_t end[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
  out.insert(out.end(), std::begin(end), std::end(end));
  return out;
}

inline std::optional<std::string> check_file_upload(std::span<const uint8_t> data) {
  // A block of its own, so that reads past the file's end are caught.
  const auto block = std::make_shared<const std::vector<uint8_t>>(data.begin(), data.end());
  auto messages = arrow::ipc_file_messages(SharedChunk{block->data(), block->size(), block});
  if (!messages.ok()) return std::nullopt;
  if (messages->empty()) return "a file yields no message";

  arrow::StreamDecoder decoder;
  for (size_t i = 0; i < messages->size(); ++i) {
    const arrow::UploadMessage& message = (*messages)[i];
    const std::string which = "file message " + std::to_string(i + 1);
    auto verified = arrow::VerifiedMessage::verify(message.header);
    if (!verified.ok()) return which + " does not verify: " + verified.error().render();
    if ((verified->message().header_type() == fb::MessageHeader::Schema) != (i == 0)) return which + " is out of place";
    if (verified->message().body_length() < 0 ||
        static_cast<uint64_t>(verified->message().body_length()) != message.body.size()) {
      return which + "'s body is not as long as its header says";
    }
    for (const SharedChunk& chunk : message.body.chunks()) {
      if (chunk.owner != block) return which + "'s body is not held by the file";
      if (chunk.data < block->data() || chunk.data > block->data() + block->size() ||
          chunk.size > static_cast<size_t>(block->data() + block->size() - chunk.data)) {
        return which + "'s body lies outside the file";
      }
    }
    if (auto pushed = decoder.push(message.header, message.body); !pushed.ok()) {
      return which + " does not decode again: " + pushed.error().render();
    }
  }

  const std::vector<uint8_t> stream = framed_stream(*messages);
  const UploadInput one{{}, stream};
  const UploadOutcome again = run_upload(stream, cut_pieces(one));
  if (again.problem) return "the file's messages as a stream: " + *again.problem;
  if (again.failure) return "the file's messages as a stream fail: " + *again.failure;
  if (again.messages.size() != messages->size()) return "the file's messages as a stream come out otherwise";
  for (size_t i = 0; i < messages->size(); ++i) {
    if (again.messages[i].header != (*messages)[i].header ||
        again.messages[i].body != bytes_of((*messages)[i].body)) {
      return "the file's messages as a stream come out otherwise";
    }
  }
  return std::nullopt;
}

// A problem found, or nothing.
inline std::optional<std::string> check_upload(std::span<const uint8_t> input) {
  const UploadInput split = split_upload_input(input);
  if (auto problem = check_stream_upload(split)) return problem;
  if (arrow::starts_as_ipc_file(split.data)) return check_file_upload(split.data);
  return std::nullopt;
}

}  // namespace orvane::fuzz
