"""Builds the demo's sales database: regions and a year of sales, the same every time."""
import random
import sqlite3
import sys
from datetime import date, timedelta

path = sys.argv[1]
con = sqlite3.connect(path)
con.executescript("""
DROP TABLE IF EXISTS satis;
DROP TABLE IF EXISTS bolge;
CREATE TABLE bolge (id INTEGER PRIMARY KEY, ad TEXT NOT NULL);
CREATE TABLE satis (id INTEGER PRIMARY KEY, tarih TEXT, bolge_id INTEGER REFERENCES bolge(id),
                    musteri TEXT, tutar NUMERIC(12, 2));
""")
regions = ["Marmara", "Ege", "İç Anadolu", "Akdeniz", "Karadeniz"]
con.executemany("INSERT INTO bolge (id, ad) VALUES (?, ?)", list(enumerate(regions, 1)))
customers = ["Yıldız Gıda", "Çağlar Tekstil", "Öztürk İnşaat", "Güneş Eczanesi", "Şahin Otomotiv",
             "Akın Mobilya", "Deniz Lojistik", "Ilgaz Kırtasiye"]
rng = random.Random(1949)
start = date(2026, 11, 1)
rows = []
for n in range(120):
    day = start + timedelta(days=n // 4)
    rows.append((day.isoformat(), rng.randint(1, len(regions)), rng.choice(customers),
                 round(rng.uniform(250, 9500), 2)))
con.executemany("INSERT INTO satis (tarih, bolge_id, musteri, tutar) VALUES (?, ?, ?, ?)", rows)
con.commit()
con.close()
