// A whole Arrow IPC file given by the user for an upload (the data of an
// ingest), turned into the messages of one stream.
//
// A file's footer is what says where its schema and batches are (apache-arrow
// for JavaScript writes no Schema message at the start of a file at all), so
// the footer is read: its schema becomes the stream's Schema message, then
// come its dictionary batches and its record batches in the footer's order,
// each cut out of the file where its block says, with its body left in the
// file's memory. Every message is verified and decoded as a received one
// would be (StreamDecoder) before any of them is handed on.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "arrow/upload_stream.h"
#include "common/result.h"
#include "common/shared_bytes.h"
#include "error/arrow_error.h"

namespace orvane::arrow {

// Whether `bytes` start with the magic of an Arrow IPC file ("ARROW1").
bool starts_as_ipc_file(std::span<const uint8_t> bytes);

// The messages of the file held by `file` (one chunk: the bytes of a
// Buffer). Failures are InvalidArgumentErrors naming the part of the file:
// "the footer of the Arrow IPC file ...", "record batch 2 of the Arrow IPC
// file ...".
Result<std::vector<UploadMessage>, ArrowError> ipc_file_messages(const SharedChunk& file);

}  // namespace orvane::arrow
