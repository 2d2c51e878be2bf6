import Box from "@mui/material/Box";
import type { ReactNode } from "react";

interface FlexBoxProps {
  children?: ReactNode;
  gap?: string;
  color?: string;
}

export function RowBox({ children, gap = "1em", color = "transparent" }: FlexBoxProps) {
  return <Box sx={{ display: "flex", flexDirection: "row", gap, backgroundColor: color }}>{children}</Box>;
}

// The page's column: fills its parent's height and may shrink to nothing, so the list inside
// scrolls instead of the window.
export function ColumnBox({ children, gap = "1em", color = "transparent" }: FlexBoxProps) {
  return (
    <Box sx={{ display: "flex", flexDirection: "column", gap, backgroundColor: color, height: "100%", minHeight: 0 }}>
      {children}
    </Box>
  );
}
