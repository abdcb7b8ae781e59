// The exchange of the Flight methods whose answer means its first message:
// DoAction with one action, and DoPut with a whole upload.
#pragma once

#include <grpcpp/support/byte_buffer.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "error/arrow_error.h"
#include "flight/connection.h"
#include "runtime/cancellation.h"
#include "runtime/task.h"

namespace orvane::flight {

// How long the end of an answer may take to follow its first message.
inline constexpr std::chrono::milliseconds kAnswerEndGrace{1'000};

// Opens a streaming call with every request already built and yields the
// first message of the answer, or nothing when the answer ends cleanly
// without one. After the first message the call is read once more: its end
// (the status then counts: a failure after the answer fails the call), a
// further message (the server streams on and is cancelled) or nothing
// within kAnswerEndGrace (cancelled too). Fails with the ParseError of the
// request metadata, or an IpcError carrying the rendered status of the
// server or transport.
runtime::Task<Result<std::optional<grpc::ByteBuffer>, ArrowError>> first_answer(
    Connection& connection, const std::string& method, std::vector<grpc::ByteBuffer> requests,
    runtime::Cancellation* cancellation = nullptr);

}  // namespace orvane::flight
