// Shared interface services: toasts, the confirm dialog, icons, focus sections, sounds, haptics.
export { toast, toastSuccess, toastError, toastWarn, type ToastOptions, type ToastVariant } from "./toast";
export { confirmDialog, type ConfirmOptions } from "./confirm-dialog";
export {
  ICON_TRASH,
  ICON_PENCIL,
  ICON_CHECK,
  ICON_CLOSE,
  ICON_INFO,
  ICON_WARNING,
  ICON_ASPECT,
  ICON_ARROW_UP,
  ICON_CLOCK_EDIT,
} from "./icons";
export { createFocusSection, registerDialogFocus, suspendMainSection, resumeMainSection, makeFocusable } from "../nav/focus-sections";
export { getAudioContext, trackMediaElement, playUiSound, initUiSounds } from "./sounds";
export { haptic, initHaptics } from "./haptics";
export { RECONNECTED_EVENT, initConnectivity } from "./connectivity";
export { notifyDesktop } from "./notify";
export { initTrayListeners } from "./tray";
export { handleBack, closeTopOverlay } from "./back";
export { openKeyboardHelp, initKeyboardHelp } from "./keyboard-help";
export { initFocusGlide } from "./focus-glide";
export { startNavProgress, stopNavProgress } from "./nav-progress";
export { restoreScrollPositions } from "./router-hooks";
