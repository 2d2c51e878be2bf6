// The desk's one error text: the newest failure still standing. A failure stands until the same
// kind of work next succeeds, so mending one shows the older one again if it still stands.
import { useCallback, useState } from "react";
import { translate, type TranslationKey } from "../text/translations";

export type FailureKind = "startup" | "reload" | "query" | "event" | "course" | "group" | "payment" | "member";

export interface Failure {
  kind: FailureKind;
  text: string;
}

export const NO_FAILURES: readonly Failure[] = [];

export const withFailure = (held: readonly Failure[], kind: FailureKind, text: string): readonly Failure[] => [
  ...held.filter((f) => f.kind !== kind),
  { kind, text },
];

export const withoutKinds = (held: readonly Failure[], kinds: readonly FailureKind[]): readonly Failure[] =>
  held.some((f) => kinds.includes(f.kind)) ? held.filter((f) => !kinds.includes(f.kind)) : held;

export const shownError = (held: readonly Failure[]) => (held.length > 0 ? held[held.length - 1].text : "");

// An error object is ours (a broken answer, a refused request) and shows its own message; a plain
// text is the native side's wording, which the desk replaces by its own.
export function failureText(failure: unknown, key: TranslationKey): string {
  return failure instanceof Error ? failure.message : translate(key);
}

export interface Failures {
  error: string;
  fail(kind: FailureKind, text: string): void;
  succeed(...kinds: FailureKind[]): void;
  // A start-up load that succeeded leaves nothing standing.
  clear(): void;
}

export function useFailures(): Failures {
  const [held, setHeld] = useState(NO_FAILURES);
  const fail = useCallback((kind: FailureKind, text: string) => setHeld((now) => withFailure(now, kind, text)), []);
  const succeed = useCallback((...kinds: FailureKind[]) => setHeld((now) => withoutKinds(now, kinds)), []);
  const clear = useCallback(() => setHeld(NO_FAILURES), []);
  return { error: shownError(held), fail, succeed, clear };
}
