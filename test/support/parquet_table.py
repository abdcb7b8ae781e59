#!/usr/bin/env python3
"""Writes the table of the cluster tests and demo as Parquet files.

Usage: parquet_table.py DIR ROWS FILES

Row i (0 <= i < ROWS) holds id i (int64), score i / 4 (float64), label
"row i" (utf8) and even (bool, i % 2 == 0); the rows are split into FILES
files of consecutive ids, part-0.parquet, part-1.parquet, ...
"""

import os
import sys

import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.parquet as pq


def main():
    folder, rows, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    per_file = -(-rows // files)
    for index in range(files):
        start = index * per_file
        stop = min(rows, start + per_file)
        ids = pa.array(range(start, stop), pa.int64())
        table = pa.table({
            "id": ids,
            "score": pc.divide(pc.cast(ids, pa.float64()), 4.0),
            "label": pc.binary_join_element_wise("row ", pc.cast(ids, pa.string()), ""),
            "even": pc.equal(pc.bit_wise_and(ids, 1), 0),
        })
        pq.write_table(table, os.path.join(folder, f"part-{index}.parquet"))


if __name__ == "__main__":
    main()
