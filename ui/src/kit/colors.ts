// Colours of payment-group rows and buttons. Inputs are "#RRGGBB" texts; anything else is passed
// through (tint) or read as a light background (contrast), since the schemas let no other form in.

function channels(colour: string): [number, number, number] | null {
  const hex = colour.replace("#", "");
  if (hex.length !== 6) return null;
  return [0, 2, 4].map((at) => parseInt(hex.slice(at, at + 2), 16)) as [number, number, number];
}

const twoDigits = (value: number) => value.toString(16).padStart(2, "0");

export function tintTowardWhite(colour: string, factor: number): string {
  const rgb = channels(colour);
  if (!rgb) return colour;
  return (
    "#" +
    rgb
      .map((c) => Math.min(255, Math.max(0, Math.floor(c + (255 - c) * factor + 0.5))))
      .map(twoDigits)
      .join("")
  );
}

export function contrastTextColor(colour: string): "#111" | "#fff" {
  const rgb = channels(colour);
  if (!rgb) return "#111";
  const [r, g, b] = rgb;
  return (r * 299 + g * 587 + b * 114) / 1000 > 160 ? "#111" : "#fff";
}
