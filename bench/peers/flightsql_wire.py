"""The few Flight SQL protobuf messages the benchmark peers exchange, encoded
and decoded by hand so that the peers need nothing beyond pyarrow.

Every Flight SQL command travels as a google.protobuf.Any (field 1: type URL,
field 2: the serialized message). Field numbers follow the public
FlightSql.proto.
"""

TYPE_URL_PREFIX = "type.googleapis.com/arrow.flight.protocol.sql."

WIRE_VARINT = 0
WIRE_FIXED64 = 1
WIRE_LENGTH_DELIMITED = 2
WIRE_FIXED32 = 5


class WireError(ValueError):
    """Bytes that are not the protobuf message they claim to be."""


def _varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def _read_varint(data, pos):
    result = 0
    shift = 0
    while True:
        if pos >= len(data):
            raise WireError("truncated varint")
        byte = data[pos]
        pos += 1
        result |= (byte & 0x7F) << shift
        if not byte & 0x80:
            return result, pos
        shift += 7
        if shift > 63:
            raise WireError("varint longer than 64 bits")


def bytes_field(number, value):
    return _varint((number << 3) | WIRE_LENGTH_DELIMITED) + _varint(len(value)) + bytes(value)


def bool_field(number, value):
    return _varint((number << 3) | WIRE_VARINT) + _varint(1 if value else 0)


def parse_fields(data):
    """Field number -> list of values: bytes for length-delimited fields,
    int for varints; fixed-width fields are skipped."""
    data = bytes(data)
    fields = {}
    pos = 0
    while pos < len(data):
        key, pos = _read_varint(data, pos)
        number, wire_type = key >> 3, key & 7
        if wire_type == WIRE_VARINT:
            value, pos = _read_varint(data, pos)
        elif wire_type == WIRE_LENGTH_DELIMITED:
            length, pos = _read_varint(data, pos)
            if pos + length > len(data):
                raise WireError("length-delimited field runs past the message")
            value = data[pos:pos + length]
            pos += length
        elif wire_type == WIRE_FIXED64:
            pos += 8
            continue
        elif wire_type == WIRE_FIXED32:
            pos += 4
            continue
        else:
            raise WireError(f"unsupported wire type {wire_type}")
        if pos > len(data):
            raise WireError("field runs past the message")
        fields.setdefault(number, []).append(value)
    return fields


def first(fields, number, default=None):
    values = fields.get(number)
    return values[-1] if values else default


def pack_any(message_name, value):
    return bytes_field(1, (TYPE_URL_PREFIX + message_name).encode()) + bytes_field(2, value)


def unpack_any(data):
    """(message name, value bytes); the name is None for a type URL outside
    the Flight SQL package."""
    fields = parse_fields(data)
    type_url = first(fields, 1, b"").decode("utf-8", errors="replace")
    value = first(fields, 2, b"")
    if not type_url.startswith(TYPE_URL_PREFIX):
        return None, value
    return type_url[len(TYPE_URL_PREFIX):], value


def command_statement_query(query):
    return pack_any("CommandStatementQuery", bytes_field(1, query.encode()))


def statement_query_text(command_value):
    return first(parse_fields(command_value), 1, b"").decode("utf-8")


def prepared_statement_handle(command_value):
    """The handle of CommandPreparedStatementQuery,
    ActionClosePreparedStatementRequest and DoPutPreparedStatementResult
    alike: field 1 in all three."""
    return first(parse_fields(command_value), 1, b"")


def create_prepared_statement_result(handle, dataset_schema=b"", parameter_schema=b""):
    body = bytes_field(1, handle)
    if dataset_schema:
        body += bytes_field(2, dataset_schema)
    if parameter_schema:
        body += bytes_field(3, parameter_schema)
    return pack_any("ActionCreatePreparedStatementResult", body)


def do_put_prepared_statement_result(handle):
    return bytes_field(1, handle)


def action_create_prepared_statement_request(query):
    return pack_any("ActionCreatePreparedStatementRequest", bytes_field(1, query.encode()))


def action_close_prepared_statement_request(handle):
    return pack_any("ActionClosePreparedStatementRequest", bytes_field(1, handle))


def command_prepared_statement_query(handle):
    return pack_any("CommandPreparedStatementQuery", bytes_field(1, handle))


def created_prepared_statement(result):
    """(handle, dataset schema bytes, parameter schema bytes) of a packed
    ActionCreatePreparedStatementResult."""
    name, value = unpack_any(result)
    if name != "ActionCreatePreparedStatementResult":
        raise WireError(f"expected an ActionCreatePreparedStatementResult, got {name!r}")
    fields = parse_fields(value)
    return first(fields, 1, b""), first(fields, 2, b""), first(fields, 3, b"")


def bound_handle(put_result, handle):
    """The handle to execute after DoPut: the one its answer names, bare or
    packed in an Any, else the one that was bound."""
    if not put_result:
        return handle
    name, value = unpack_any(put_result)
    if name == "DoPutPreparedStatementResult":
        put_result = value
    return first(parse_fields(put_result), 1, b"") or handle


def varint_field(number, value):
    return _varint((number << 3) | WIRE_VARINT) + _varint(value)


# TableDefinitionOptions of CommandStatementIngest: (if_not_exist, if_exists).
INGEST_REPLACE = (1, 3)  # CREATE, REPLACE


def command_statement_ingest(table, definition=INGEST_REPLACE):
    options = varint_field(1, definition[0]) + varint_field(2, definition[1])
    return pack_any("CommandStatementIngest", bytes_field(1, options) + bytes_field(2, table.encode()))


def ingest_table(command_value):
    return first(parse_fields(command_value), 2, b"").decode("utf-8")


def do_put_update_result(count):
    """A bare DoPutUpdateResult (record_count, an int64; -1 as its 64-bit
    two's complement)."""
    return varint_field(1, count & 0xFFFFFFFFFFFFFFFF)


def update_count(put_result):
    """The record_count of a DoPutUpdateResult, bare or packed in an Any
    (whose field 1 is the type URL, bytes rather than a number)."""
    count = first(parse_fields(put_result), 1, 0)
    if isinstance(count, bytes):
        name, value = unpack_any(put_result)
        if name != "DoPutUpdateResult":
            raise WireError(f"expected a DoPutUpdateResult, got {name!r}")
        count = first(parse_fields(value), 1, 0)
    return count - (1 << 64) if count >= 1 << 63 else count
