// Placeholder of the card button: takes the buffered card.
import Button from "@mui/material/Button";
import { translate } from "../text/translations";

export interface SiCardButtonProps {
  bufferedCard: number | null;
  onCardSelect: (card: number) => void;
}

export function SiCardButton({ bufferedCard, onCardSelect }: SiCardButtonProps) {
  return (
    <Button
      variant="outlined"
      disabled={bufferedCard === null}
      onClick={() => bufferedCard !== null && onCardSelect(bufferedCard)}
      sx={{ minWidth: "56px", fontWeight: "bold", whiteSpace: "nowrap" }}
    >
      {translate("si_reader")}
    </Button>
  );
}
