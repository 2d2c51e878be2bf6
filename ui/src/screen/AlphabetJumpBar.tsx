import CloseIcon from "@mui/icons-material/Close";
import ToggleButton from "@mui/material/ToggleButton";
import type { SxProps, Theme } from "@mui/material/styles";
import { memo, type MouseEvent } from "react";
import { SpacedToggleGroup } from "../kit/SpacedToggleGroup";

// Š after S, Ž after Z, Õ Ä Ö Ü after W, Y last.
export const ESTONIAN_ALPHABET = "ABCDEFGHIJKLMNOPQRSŠZŽTUVWÕÄÖÜXY";

export interface AlphabetJumpBarProps {
  availableLetters: ReadonlySet<string>;
  subPrefixesForSelected: readonly string[];
  selectedPrefix: string | null;
  onJump: (prefix: string | null) => void;
}

const bar: SxProps<Theme> = {
  width: "clamp(2.75rem, 4vw, 4rem)",
  height: "100%",
  flexShrink: 0,
  "& .MuiToggleButton-root": { width: "100%" },
};

const prefixButton: SxProps<Theme> = {
  flex: 1,
  minHeight: 0,
  padding: 0,
  fontWeight: "bold",
  fontSize: "1.25em",
  textTransform: "none",
};

// The group's rules for its buttons are more specific than a button's own; repeating the class
// lifts these above them.
const closeButton: SxProps<Theme> = (theme) => ({
  "&&&": {
    flex: "0 0 auto",
    height: "2.25rem",
    padding: 0,
    marginBottom: "0.25em",
    border: `2px solid ${theme.palette.error.main}`,
    borderRadius: "50%",
    color: theme.palette.error.main,
  },
  "&&&:hover": { backgroundColor: theme.palette.error.main, color: theme.palette.common.white },
});

const CLOSE = "close";

export const AlphabetJumpBar = memo(function AlphabetJumpBar({
  availableLetters,
  subPrefixesForSelected,
  selectedPrefix,
  onJump,
}: AlphabetJumpBarProps) {
  if (selectedPrefix === null) {
    return (
      <SpacedToggleGroup
        orientation="vertical"
        gap="0.25em"
        value={null}
        onChange={(letter) => letter && onJump(letter)}
        sx={bar}
      >
        {[...ESTONIAN_ALPHABET]
          .filter((letter) => availableLetters.has(letter))
          .map((letter) => (
            <ToggleButton key={letter} value={letter} sx={prefixButton}>
              {letter}
            </ToggleButton>
          ))}
      </SpacedToggleGroup>
    );
  }
  const close = (event: MouseEvent) => {
    // Handled here alone: the group must not report a change for it.
    event.preventDefault();
    onJump(null);
  };
  return (
    <SpacedToggleGroup
      orientation="vertical"
      gap="0.25em"
      value={selectedPrefix.length === 2 ? selectedPrefix : null}
      // Pressing the chosen sub-prefix again goes back to its letter.
      onChange={(prefix) => onJump(prefix ?? selectedPrefix[0])}
      sx={bar}
    >
      <ToggleButton value={CLOSE} aria-label="Close" onClick={close} sx={closeButton}>
        <CloseIcon fontSize="small" />
      </ToggleButton>
      {subPrefixesForSelected.map((prefix) => (
        <ToggleButton key={prefix} value={prefix} sx={prefixButton}>
          {prefix[0] + prefix.slice(1).toLocaleLowerCase()}
        </ToggleButton>
      ))}
    </SpacedToggleGroup>
  );
});
