#!/usr/bin/env python3
"""pyarrow.flight's own client reading one Flight SQL statement: the
reference the cluster tests compare Orvane's results with.

Usage: pyarrow_flight_read.py --port N [--host 127.0.0.1] --query SQL --out FILE

GetFlightInfo of the statement (built by hand: pyarrow has no Flight SQL
client), then every endpoint's DoGet read whole, in endpoint order, from the
same server (it follows no location); the streams' tables are written to
FILE as one Arrow IPC file under the first stream's schema. Prints one JSON
object: endpoints, the locations of each, the FlightInfo's and the streams'
fields, and the row count.
"""

import argparse
import json
import os
import sys

import pyarrow as pa
import pyarrow.flight as flight

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench", "peers"))
import flightsql_wire as wire  # noqa: E402


def fields(schema):
    return [[field.name, str(field.type), field.nullable] for field in schema]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--query", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    client = flight.FlightClient(f"grpc://{args.host}:{args.port}")
    info = client.get_flight_info(flight.FlightDescriptor.for_command(wire.command_statement_query(args.query)))
    tables = [client.do_get(endpoint.ticket).read_all() for endpoint in info.endpoints]
    schema = tables[0].schema if tables else info.schema
    with pa.OSFile(args.out, "wb") as sink, pa.ipc.new_file(sink, schema) as writer:
        for table in tables:
            if table.schema != schema:
                table = table.rename_columns(schema.names).cast(schema)
            for batch in table.to_batches():
                writer.write_batch(batch)
    print(json.dumps({
        "endpoints": len(info.endpoints),
        "locations": [[location.uri.decode() if isinstance(location.uri, bytes) else location.uri
                       for location in endpoint.locations] for endpoint in info.endpoints],
        "infoFields": fields(info.schema),
        "streamFields": fields(schema),
        "rows": sum(table.num_rows for table in tables),
    }))


if __name__ == "__main__":
    main()
