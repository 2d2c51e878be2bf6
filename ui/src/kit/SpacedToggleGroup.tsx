import ToggleButtonGroup, { type ToggleButtonGroupProps } from "@mui/material/ToggleButtonGroup";
import type { SxProps, Theme } from "@mui/material/styles";

export interface SpacedToggleGroupProps extends Omit<ToggleButtonGroupProps, "exclusive" | "onChange"> {
  gap: string;
  // The pressed button's value, or null when the selected button was pressed again.
  onChange?: (value: string | null) => void;
}

// The kit's joined group shares borders between neighbours and squares their inner corners; here
// every button stands apart with its own border and rounded corners.
const apart = (theme: Theme) => ({
  "& .MuiToggleButtonGroup-grouped": {
    margin: 0,
    border: `1px solid ${theme.palette.divider}`,
    borderRadius: `${theme.shape.borderRadius}px`,
    "&.Mui-disabled": { borderColor: theme.palette.action.disabledBackground },
  },
});

// Apart, over the full width and wrapping: the buttons share each line instead of each taking
// one, and a button that begins a new line keeps its border and corners.
export const wrappingApart: SxProps<Theme> = [
  apart,
  { width: "100%", flexWrap: "wrap", gap: 1, "& .MuiToggleButton-root": { flex: "1 0 auto" } },
];

export function SpacedToggleGroup({ gap, onChange, sx, ...group }: SpacedToggleGroupProps) {
  return (
    <ToggleButtonGroup
      exclusive
      onChange={(_, value: string | null) => onChange?.(value)}
      sx={[apart, { gap }, ...(Array.isArray(sx) ? sx : [sx])]}
      {...group}
    />
  );
}
