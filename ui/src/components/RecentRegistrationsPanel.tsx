// Placeholder of the registration lists: the recent registrations, each opening its competitor.
import Box from "@mui/material/Box";
import type { RecentRegistration } from "../api/contracts";
import { translate } from "../text/translations";

export interface RecentRegistrationsPanelProps {
  registrations: RecentRegistration[];
  loading: boolean;
  eventId: string;
  onSelectRegistration: (competitorId: string) => void;
  onOpenCompetitor: (competitorId: string) => void;
}

export function RecentRegistrationsPanel({ registrations, onSelectRegistration }: RecentRegistrationsPanelProps) {
  return (
    <Box sx={{ flexShrink: 0, maxHeight: "20vh", overflowY: "auto" }}>
      <div>{translate("recent_registrations", { count: registrations.length })}</div>
      {registrations.slice(0, 5).map((registration) => (
        <div key={registration.registrationId} onClick={() => onSelectRegistration(registration.competitorId)}>
          {registration.competitorName} · {registration.courseName}
        </div>
      ))}
    </Box>
  );
}
