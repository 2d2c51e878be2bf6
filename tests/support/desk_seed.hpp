#pragma once

namespace quillonda::testing {

// One event with a course, an open competition group, two competitors and a payment group:
// enough reference data for a desk flow without a portal.
inline constexpr const char* kDeskSeed = R"sql(
INSERT INTO events(event_id, name, start_date) VALUES ('ev1', 'Spring Cup', '2026-05-09');
INSERT INTO courses(event_id, course_id, class_id, name, price_cents) VALUES ('ev1', 'c1', 'cl1', 'Course A', 1500);
INSERT INTO competition_groups(name, gender, min_year, max_year, price_cents) VALUES ('Open', NULL, NULL, NULL, 1500);
INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name, gender, dob, club, si_card)
VALUES ('p1', '1001', 'Mari', 'Tamm', 'F', '1990-01-01', 'OK Ilves', '123456'),
       ('p2', '1002', 'Jaan', 'Kask', 'M', '1985-03-03', 'Kobras', NULL);
INSERT INTO payment_groups(payment_group_id, name) VALUES ('g1', 'Club pays');
)sql";

}  // namespace quillonda::testing
