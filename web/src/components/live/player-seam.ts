// Everything the live-TV page takes from the player: mounting, the audio proxy client, the codec
// and failure rules, and the display-mode, picture-in-picture and remote-focus controls.
export { mountPlayer, preloadPlayerEngine, bufferAdvanced, denyReasonOf, denialMessageFor, CONNECTION_LIMIT_EVENT, PLAY_TOKEN_EXPIRED_EVENT } from "../../lib/player/engine";
export {
  isAudioTranscodeAvailable,
  recheckAudioTranscode,
  registerAudioTranscode,
  unregisterAudioTranscode,
  onAudioProxyError,
} from "../../lib/player/proxy-clients";
export {
  addAudioFixChannel,
  removeAudioFixChannel,
  isAudioFixChannel,
  classifyStartFailure,
  looksHevcByName,
  isHevcSupported,
  isSuspectAudioCodec,
  audioCodecLabel,
  isDroppedFrameFailure,
} from "../../lib/player/codec-rules";
export { keepPlayerControlsActive } from "../player/remote-focus";
export { attachVideoScale, openVideoScaleDialog } from "../player/video-scale";
export { togglePictureInPicture, pictureInPictureAvailable } from "../player/pip";
