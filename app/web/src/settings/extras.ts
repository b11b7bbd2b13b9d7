// Sections of the settings dialog that other views supply (the notes preferences).
import type { ReactNode } from "react";

export const settingsExtras: {
  notes?: (tools: { setError: (error: string | null) => void }) => ReactNode;
} = {};
