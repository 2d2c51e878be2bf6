// Placeholder of the newcomer dialog: its button only.
import PersonAddIcon from "@mui/icons-material/PersonAdd";
import Button from "@mui/material/Button";
import type { CompetitionGroupPayload, CourseRow, DesktopMutationResponse } from "../api/contracts";
import { translate } from "../text/translations";

export interface AddCompetitorDialogProps {
  courses: CourseRow[];
  competitionGroups: CompetitionGroupPayload[];
  selectedEventId: string;
  eventReady: boolean;
  onClaimed: (answer: DesktopMutationResponse) => void;
}

export function AddCompetitorDialog(_: AddCompetitorDialogProps) {
  return (
    <Button variant="outlined" aria-label={translate("add_competitor")}>
      <PersonAddIcon />
    </Button>
  );
}
