# Writes a big event's store straight into a file: a register of COMPETITORS competitors, 25
# payment groups with 2,000 members between them, and one event of today with REGISTRATIONS
# registrations. Only the tables it fills are created; the desk adds the rest of its schema (and
# migrates) when it first opens the file.
# Usage: python3 big-store.py <file> <today YYYY-MM-DD> [competitors] [registrations]
import random
import sqlite3
import sys

path, today = sys.argv[1], sys.argv[2]
competitors = int(sys.argv[3]) if len(sys.argv) > 3 else 100_000
registrations = int(sys.argv[4]) if len(sys.argv) > 4 else 1_500
GROUPS, MEMBERS = 25, 2_000
EVENT = "big-event"

FIRST = ["Mari", "Marko", "Madis", "Maarja", "Jaan", "Juhan", "Kati", "Kristjan", "Liis", "Ülle",
         "Õie", "Ants", "Peeter", "Piret", "Tiit", "Tiina", "Rein", "Riina", "Siim", "Sirje",
         "Andres", "Anu", "Eva", "Enn", "Heli", "Hillar", "Indrek", "Ingrid", "Kalle", "Kadri",
         "Lauri", "Leelo", "Mihkel", "Merike", "Olev", "Oksana", "Priit", "Pille", "Urmas", "Ursula"]
LAST = ["Tamm", "Saar", "Sepp", "Mägi", "Kask", "Kukk", "Rebane", "Ilves", "Pärn", "Koppel",
        "Lepik", "Õunapuu", "Šmidt", "Ärm", "Mets", "Kuusk", "Lill", "Vaher", "Karu", "Jõgi",
        "Kallas", "Luik", "Kõiv", "Raud", "Org", "Laur", "Põder", "Oja", "Ots", "Kruus",
        "Sild", "Toom", "Kivi", "Nurk", "Paju", "Hunt", "Rand", "Lõhmus", "Allik", "Ader",
        "Aas", "Roos", "Uibo", "Viks", "Haab", "Aavik", "Järv", "Männik", "Teder", "Vares"]
CLUBS = ["OK Ilves", "Rakvere OK", "Tartu SK", "OK Põlva Kobras", "Kalev", "OK Võru", "Harju KEK",
         "OK Orion", "Tallinna SK", "OK Sakala", "Viljandi OK", "OK Peko", "Saaremaa OK", "OK Trismus",
         "Haapsalu SK"]
COLOURS = ["#4CAF50", "#2196F3", "#FF9800", "#9C27B0", "#E91E63", None]

rng = random.Random(20260509)
db = sqlite3.connect(path)
db.executescript("""
CREATE TABLE events (event_id TEXT PRIMARY KEY, name TEXT NOT NULL, start_date TEXT);
CREATE TABLE payment_groups (payment_group_id TEXT PRIMARY KEY, name TEXT NOT NULL, color_hex TEXT,
    global_price_override INTEGER, sort_order INTEGER NOT NULL DEFAULT 0);
CREATE TABLE payment_group_members (payment_group_id TEXT NOT NULL, competitor_id TEXT NOT NULL,
    price_override_cents INTEGER, compensated_events INTEGER, events_attended INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (payment_group_id, competitor_id));
CREATE TABLE competition_groups (name TEXT PRIMARY KEY, gender TEXT, min_year INTEGER, max_year INTEGER,
    price_cents INTEGER NOT NULL);
CREATE TABLE source_competitors (competitor_id TEXT PRIMARY KEY, kav_number TEXT NOT NULL UNIQUE,
    first_name TEXT NOT NULL, last_name TEXT NOT NULL, gender TEXT, dob TEXT, club TEXT, si_card TEXT);
CREATE TABLE classes (event_id TEXT NOT NULL, class_id TEXT NOT NULL, name TEXT NOT NULL,
    short_name TEXT NOT NULL, PRIMARY KEY (event_id, class_id));
CREATE TABLE courses (event_id TEXT NOT NULL, course_id TEXT NOT NULL, class_id TEXT NOT NULL,
    name TEXT NOT NULL, price_cents INTEGER NOT NULL, PRIMARY KEY (event_id, course_id));
CREATE TABLE registrations (registration_id TEXT PRIMARY KEY, device_id TEXT NOT NULL, event_id TEXT NOT NULL,
    competitor_id TEXT NOT NULL, course_id TEXT NOT NULL, competition_group_name TEXT NOT NULL,
    price_cents INTEGER NOT NULL, paid_price_cents INTEGER NOT NULL DEFAULT 0,
    payment_method TEXT NOT NULL DEFAULT 'cash', created_at_device TEXT NOT NULL, local_seq INTEGER NOT NULL);
CREATE TABLE device_config (config_key TEXT PRIMARY KEY, config_value TEXT NOT NULL);
""")

db.execute("INSERT INTO events VALUES (?, 'Suur võistlus', ?)", (EVENT, today))
db.execute("INSERT INTO events VALUES ('past-event', 'Möödunud võistlus', '2020-05-01')")
rows = []
for i in range(competitors):
    roll = rng.randrange(100)
    gender = "M" if roll < 48 else ("W" if roll < 96 else None)
    dob = None if roll % 10 == 0 else f"{1940 + rng.randrange(79)}-0{1 + rng.randrange(9)}-15"
    club = None if roll % 4 == 0 else rng.choice(CLUBS)
    card = str(2000000 + rng.randrange(8000000)) if roll % 3 == 0 else None
    if roll % 17 == 0 and card:
        card += "," + str(8000000 + rng.randrange(1000000))
    rows.append((f"c{i}", str(100000 + i), rng.choice(FIRST), rng.choice(LAST), gender, dob, club, card))
db.executemany("INSERT INTO source_competitors VALUES (?, ?, ?, ?, ?, ?, ?, ?)", rows)

for g in ("M", "W"):
    for age in (10, 12, 14, 16, 18, 20, 21, 35, 40, 45, 50, 55, 60, 65, 70):
        low = 2026 - age if age < 21 else None
        high = 2026 - age if age > 21 else None
        db.execute("INSERT INTO competition_groups VALUES (?, ?, ?, ?, ?)", (f"{g}{age}", g, low, high, 500 if age < 21 else 1500))

members = rng.sample(range(competitors), MEMBERS)
for g in range(GROUPS):
    db.execute("INSERT INTO payment_groups VALUES (?, ?, ?, ?, ?)",
               (f"pg{g}", f"Grupp {g}", COLOURS[g % len(COLOURS)], None if g % 3 == 0 else 5 + g, g % 4))
    for m, who in enumerate(members[g::GROUPS]):
        db.execute("INSERT INTO payment_group_members VALUES (?, ?, ?, ?, ?)",
                   (f"pg{g}", f"c{who}", 200 if m % 7 == 0 else None, 3 if m % 5 == 0 else None, rng.randrange(3)))

db.execute("INSERT INTO classes VALUES (?, 'k1', 'Klass', 'K')", (EVENT,))
for k in range(10):
    db.execute("INSERT INTO courses VALUES (?, ?, 'k1', ?, ?)", (EVENT, f"rada{k}", f"Rada {k + 1}", 800 + 100 * k))
for r, who in enumerate(rng.sample(range(competitors), registrations)):
    seconds = 8 * 3600 + r * 10
    db.execute("INSERT INTO registrations VALUES (?, 'desk', ?, ?, ?, ?, 1500, ?, 'cash', ?, ?)",
               (f"00000000-0000-4000-8000-{r:012d}", EVENT, f"c{who}", f"rada{r % 10}", "M21" if r % 2 else "W21",
                0 if r % 3 == 0 else 1500, f"{today}T{seconds // 3600:02d}:{seconds // 60 % 60:02d}:{seconds % 60:02d}Z", r + 1))
db.execute("INSERT INTO device_config VALUES ('selectedEventId', ?)", (EVENT,))
db.commit()
db.close()
