import CloseIcon from "@mui/icons-material/Close";
import IconButton from "@mui/material/IconButton";
import InputAdornment from "@mui/material/InputAdornment";
import TextField from "@mui/material/TextField";
import { memo, type Ref } from "react";
import { translate } from "../text/translations";

export interface SearchFieldProps {
  value: string;
  onChange: (value: string) => void;
  inputRef?: Ref<HTMLInputElement>;
}

// Names, codes and card numbers: nothing here is prose, so the keyboard must not "help".
const htmlInput = {
  autoComplete: "off",
  inputMode: "search",
  autoCorrect: "off",
  autoCapitalize: "off",
  spellCheck: false,
} as const;

export const SearchField = memo(function SearchField({ value, onChange, inputRef }: SearchFieldProps) {
  return (
    <TextField
      inputRef={inputRef}
      type="search"
      variant="outlined"
      value={value}
      placeholder={translate("search")}
      onChange={(event) => onChange(event.target.value)}
      // The engine's own clear cross would stand beside ours.
      sx={{ flex: 1, minWidth: 0, "& input::-webkit-search-cancel-button": { WebkitAppearance: "none", display: "none" } }}
      slotProps={{
        htmlInput,
        input: {
          endAdornment:
            value === "" ? undefined : (
              <InputAdornment position="end">
                <IconButton edge="end" aria-label={translate("clear_search")} onClick={() => onChange("")}>
                  <CloseIcon />
                </IconButton>
              </InputAdornment>
            ),
        },
      }}
    />
  );
});
