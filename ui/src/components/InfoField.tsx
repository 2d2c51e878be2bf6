import Box from "@mui/material/Box";
import Typography from "@mui/material/Typography";
import { useId, type ReactNode } from "react";

interface InfoFieldProps {
  label: string;
  value: ReactNode;
  // In rem; the label is three quarters of it.
  fontSize: number;
}

// A read-only value under its caption, named by the caption for assistive tools and tests.
export function InfoField({ label, value, fontSize }: InfoFieldProps) {
  const labelId = useId();
  return (
    <Box role="group" aria-labelledby={labelId}>
      <Typography id={labelId} variant="caption" component="div" color="text.secondary" sx={{ fontSize: `${0.75 * fontSize}rem` }}>
        {label}
      </Typography>
      <Typography variant="body1" component="div" sx={{ fontSize: `${fontSize}rem` }}>
        {value}
      </Typography>
    </Box>
  );
}
