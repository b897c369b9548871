"""The rows of the report benchmarks: 10,000 sales (or ROWS) in groups of 100, as a SQLite
database (FOLDER/bench.db) and as CSV (FOLDER/bench.csv). usage: bench_data.py FOLDER [ROWS]"""
import csv
import sqlite3
import sys

work = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
db = sqlite3.connect(f"{work}/bench.db")
db.execute("CREATE TABLE rows(id INTEGER, name TEXT, amount REAL, grp INTEGER)")
rows = [(i, f"Customer {i:05d}", round((i * 37 % 1000) + i / 100.0, 2), (i - 1) // 100 + 1) for i in range(1, count + 1)]
db.executemany("INSERT INTO rows VALUES (?,?,?,?)", rows)
db.commit()
with open(f"{work}/bench.csv", "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["id", "name", "amount"])
    for r in rows:
        w.writerow(r[:3])
