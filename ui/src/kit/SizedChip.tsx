import Chip, { type ChipProps } from "@mui/material/Chip";

// A small chip whose height, rounding and padding follow its font size (in rem), so that a large
// text size never cuts its letters; a label too long for its place wraps rather than being cut.
// At 0.75rem it is the kit's small chip.
export function SizedChip({ fontSize, ...props }: Omit<ChipProps, "size" | "sx"> & { fontSize: number }) {
  const rem = (times: number) => `${times * fontSize}rem`;
  return (
    <Chip
      {...props}
      size="small"
      sx={{
        fontSize: rem(1),
        height: "auto",
        minHeight: rem(2),
        borderRadius: rem(1),
        "& .MuiChip-label": { px: rem(2 / 3), py: rem(0.25), whiteSpace: "normal" },
      }}
    />
  );
}
