// Whether scripts may read secret values: off by default, turned on only
// after the user types the confirmation phrase.
import { core } from '../bridge';
import { dialogs, notices } from '../frame/ui.svelte';

export const CONFIRM_PHRASE = 'I understand the risks';

export function phraseMatches(text: string): boolean {
  return text.trim().toLowerCase() === CONFIRM_PHRASE.toLowerCase();
}

class ScriptSecrets {
  allowed = $state(false);
  private loaded = false;

  load(): void {
    if (this.loaded) return;
    this.loaded = true;
    core.scriptsCanReadSecrets().then((v) => (this.allowed = v === true), () => {});
  }

  async allow(): Promise<void> {
    const answer = await dialogs.text({
      title: 'Let scripts read secrets?',
      message:
        "By default your stored secrets are hidden from pre/post-request and ƒx scripts. Enable this and any script you've allowed to run can read every resolved secret value and send it anywhere. Only do this if you trust every script in this workspace. Type \"I understand the risks\" to confirm.",
      field: { placeholder: CONFIRM_PHRASE },
      confirm: 'Enable',
      danger: true,
    });
    if (answer === null) return;
    if (!phraseMatches(answer)) {
      notices.notify('info', 'Not enabled — confirmation phrase didn\'t match.');
      return;
    }
    await this.set(true);
    notices.notify('info', 'Scripts can now read secrets.');
  }

  async set(allowed: boolean): Promise<void> {
    try {
      await core.setScriptsCanReadSecrets({ allowed });
      this.allowed = allowed;
    } catch (error) {
      notices.error('', error);
    }
  }
}

export const scriptSecrets = new ScriptSecrets();
