import { describe, expect, it } from "vitest";
import { translate, translations, type TranslationKey } from "./translations";

describe("translations", () => {
  it("holds the desk's 91 texts, composed, with three dots rather than an ellipsis", () => {
    const texts = Object.values(translations);
    expect(texts).toHaveLength(91);
    for (const text of texts) {
      expect(text).toBe(text.normalize("NFC"));
      expect(text).not.toContain("…");
      expect(text).not.toBe("");
    }
    const withPlaceholder = Object.entries(translations).filter(([, t]) => t.includes("{{")).map(([k]) => k);
    expect(withPlaceholder.sort()).toEqual(
      ["last_n", "last_sync", "pending_count", "recent_registrations", "registered_competitors", "shown_count"],
    );
  });

  it.each<[TranslationKey, Record<string, string | number> | undefined, string]>([
    ["pending_count", { count: 3 }, "3 ootel"],
    ["pending_count", undefined, "{{count}} ootel"],
    ["pending_count", { time: "12:00" }, "{{count}} ootel"],
    ["pending_count", {}, "{{count}} ootel"],
    ["last_sync", { time: "10:05:00" }, "Viimane sünkroonimine: 10:05:00"],
    ["last_sync", { time: "$&$1" }, "Viimane sünkroonimine: $&$1"],
    ["recent_registrations", { count: 0 }, "Viimased registreerimised (0)"],
    ["index_column", undefined, "#"],
    ["loading_events", undefined, "Võistluste laadimine..."],
    ["portal_url_invalid", undefined, "Aadress peab olema kujul https://host[:port][/tee]"],
    ["wrong_date_warning_body", { count: 1 }, "Avatud võistlus ei toimu täna. Kas jätkata registreerimise salvestamist?"],
  ])("translate(%s, %j) gives %j", (key, params, expected) => {
    expect(translate(key, params)).toBe(expected);
  });

  it("replaces every occurrence of a placeholder", () => {
    const table = translations as Record<string, string>;
    table.twice_for_test = "{{count}} ja {{count}}";
    try {
      expect(translate("twice_for_test" as TranslationKey, { count: 7 })).toBe("7 ja 7");
    } finally {
      delete table.twice_for_test;
    }
  });
});
