import Button from "@mui/material/Button";
import { memo } from "react";
import { translate } from "../text/translations";

export interface SiCardButtonProps {
  bufferedCard: number | null;
  onCardSelect: (card: number) => void;
}

// Takes the card last read into the search; the blue border says a card is waiting.
export const SiCardButton = memo(function SiCardButton({ bufferedCard, onCardSelect }: SiCardButtonProps) {
  const waiting = bufferedCard !== null;
  return (
    <Button
      variant="outlined"
      disabled={!waiting}
      onClick={() => {
        if (bufferedCard !== null) onCardSelect(bufferedCard);
      }}
      sx={{
        minWidth: "56px",
        fontWeight: "bold",
        whiteSpace: "nowrap",
        ...(waiting && { borderWidth: 2, borderColor: "rgb(25, 118, 210)" }),
      }}
    >
      {translate("si_reader")}
    </Button>
  );
});
