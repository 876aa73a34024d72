'use strict';
// Waiting in the Node tests for something the plug-in or a helper process brings
// about later.

// Generous: a busy machine, or a sanitizer build, may take long to start servers
// and deliver callbacks; a condition that holds ends the wait at once.
const DEADLINE_MS = 60000;

// Resolves with the first value that poll() gives as truthy (poll may be async);
// rejects, naming `what`, once the deadline has passed, or with what poll() throws.
async function waitFor(what, poll, deadlineMs = DEADLINE_MS) {
  const end = Date.now() + deadlineMs;
  for (;;) {
    const value = await poll();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

module.exports = { waitFor, DEADLINE_MS };
