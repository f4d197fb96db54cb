// The consent of one console page: accepted through the agreement form, or
// inherited when the window was opened after consent in this process. It is
// never stored: every load of the page starts without it.
export function createEulaSession() {
  let accepted = false;
  return {
    accept() {
      accepted = true;
    },
    isAccepted() {
      return accepted;
    },
  };
}
