import Box from "@mui/material/Box";
import ToggleButton from "@mui/material/ToggleButton";
import type { SxProps, Theme } from "@mui/material/styles";
import { memo } from "react";
import { ALL_FILTER, type PaymentGroupPayload } from "../api/contracts";
import { translate } from "../text/translations";
import { contrastTextColor } from "../kit/colors";
import { SpacedToggleGroup } from "../kit/SpacedToggleGroup";

export interface GroupToggleColors {
  border: string;
  text: string;
  background: string;
  hoverBackground: string;
}

// A group button in its group's colour: a faint wash of it until chosen, then the full colour.
// The two digits appended to "#RRGGBB" are the wash's opacity.
export function groupToggleColors(colour: string | null, selected: boolean): GroupToggleColors | undefined {
  if (colour === null) return undefined;
  if (selected) return { border: colour, text: contrastTextColor(colour), background: colour, hoverBackground: colour };
  return { border: colour, text: colour, background: `${colour}14`, hoverBackground: `${colour}24` };
}

export interface PaymentGroupTabsProps {
  paymentGroups: readonly PaymentGroupPayload[];
  value: string;
  onChange: (value: string) => void;
}

const strip: SxProps<Theme> = {
  flexShrink: 0,
  overflowX: "auto",
  scrollbarWidth: "none",
  "&::-webkit-scrollbar": { display: "none" },
};

const button = { whiteSpace: "nowrap", flexShrink: 0 } as const;

// Above the group's own rules for its buttons (see SpacedToggleGroup) and the kit's selected look.
function coloured(colours: GroupToggleColors): SxProps<Theme> {
  return {
    ...button,
    "&&&": { borderColor: colours.border, color: colours.text, backgroundColor: colours.background },
    "&&&:hover": { backgroundColor: colours.hoverBackground },
  };
}

export const PaymentGroupTabs = memo(function PaymentGroupTabs({ paymentGroups, value, onChange }: PaymentGroupTabsProps) {
  return (
    <Box sx={strip}>
      <SpacedToggleGroup
        gap="2em"
        value={value}
        // Pressing the chosen button reports null: the filter is never emptied.
        onChange={(chosen) => chosen !== null && onChange(chosen)}
        sx={{ flexWrap: "nowrap" }}
      >
        <ToggleButton value={ALL_FILTER} sx={button}>
          {translate("all")}
        </ToggleButton>
        {paymentGroups.map((group) => {
          const colours = groupToggleColors(group.colorHex, group.paymentGroupId === value);
          return (
            <ToggleButton key={group.paymentGroupId} value={group.paymentGroupId} sx={colours ? coloured(colours) : button}>
              {group.name}
            </ToggleButton>
          );
        })}
      </SpacedToggleGroup>
    </Box>
  );
});
