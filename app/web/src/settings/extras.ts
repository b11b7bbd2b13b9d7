// Sections of the settings dialog that other views supply (the notes preferences, the explorer).
import type { ReactNode } from "react";

export const settingsExtras: {
  notes?: (tools: { setError: (error: string | null) => void }) => ReactNode;
  explorer?: () => ReactNode;
} = {};
