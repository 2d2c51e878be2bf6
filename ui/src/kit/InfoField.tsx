import Box from "@mui/material/Box";
import Typography from "@mui/material/Typography";
import { useId, type ReactNode } from "react";

interface InfoFieldProps {
  label: string;
  value: ReactNode;
  // In rem; the label is three quarters of it.
  fontSize: number;
  // A code that is never broken: on one line, cut with an ellipsis when too long, whole in its title.
  oneLine?: boolean;
}

const wrapped = { overflowWrap: "anywhere" } as const;
const cut = { whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" } as const;

// A read-only value under its caption, named by the caption for assistive tools and tests.
export function InfoField({ label, value, fontSize, oneLine = false }: InfoFieldProps) {
  const labelId = useId();
  return (
    <Box role="group" aria-labelledby={labelId} sx={{ minWidth: 0 }}>
      <Typography id={labelId} variant="caption" component="div" color="text.secondary" sx={{ fontSize: `${0.75 * fontSize}rem` }}>
        {label}
      </Typography>
      <Typography
        variant="body1"
        component="div"
        title={oneLine && typeof value === "string" ? value : undefined}
        sx={{ fontSize: `${fontSize}rem`, ...(oneLine ? cut : wrapped) }}
      >
        {value}
      </Typography>
    </Box>
  );
}
