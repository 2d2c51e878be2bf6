// Stands in for the registration dialog until it is built: same inputs, a title, one field whose
// text shows whether the form is fresh, and the close button.
import Button from "@mui/material/Button";
import Dialog from "@mui/material/Dialog";
import DialogActions from "@mui/material/DialogActions";
import DialogContent from "@mui/material/DialogContent";
import DialogTitle from "@mui/material/DialogTitle";
import TextField from "@mui/material/TextField";
import { useState } from "react";
import type {
  CompetitionGroupPayload,
  CourseRow,
  DesktopCompetitorRow,
  MapPreferencePayload,
  PaymentGroupPayload,
  SelectedRegistration,
} from "../api/contracts";
import { translate } from "../text/translations";

export interface CompetitorDialogProps {
  competitor: DesktopCompetitorRow;
  allCompetitionGroups: CompetitionGroupPayload[];
  courses: CourseRow[];
  courseNameById: Record<string, string>;
  mapPreference: MapPreferencePayload | null;
  textScale: number;
  selectedCourseId: string | null;
  selectedRegistration: SelectedRegistration | null;
  submitting: boolean;
  paymentGroups: PaymentGroupPayload[];
  isEventToday: boolean;
  eventReady: boolean;
  onSelectCompetitionGroup: (competitorId: string, competitionGroupName: string) => Promise<boolean>;
  onSelectCourse: (
    competitorId: string,
    courseId: string | null,
    paidPriceCents?: number,
    paymentMethod?: string,
    competitionGroupName?: string,
  ) => Promise<boolean>;
  onUpdateRegistrationPayment: (competitorId: string, paidPriceCents: number, paymentMethod: string) => Promise<boolean>;
  onAddPaymentGroupMember: (paymentGroupId: string, competitorId: string) => Promise<boolean>;
  onClose: () => void;
}

export function CompetitorDialog({ competitor, submitting, onClose }: CompetitorDialogProps) {
  const [dob, setDob] = useState(competitor.dob ?? "");
  return (
    <Dialog open fullWidth maxWidth="sm" onClose={submitting ? undefined : onClose}>
      <DialogTitle>{translate("competitor_data")}</DialogTitle>
      <DialogContent>
        <p>
          {competitor.firstName} {competitor.lastName}
        </p>
        <TextField label={translate("dob")} value={dob} onChange={(e) => setDob(e.target.value)} size="small" />
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose} disabled={submitting}>
          {translate("cancel")}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
