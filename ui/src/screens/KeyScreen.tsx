import { useRef, useState } from "preact/hooks";
import { ArrowRight, CircleExclamationPoint, Eye, EyeOff, Key, LoaderCircle, Shield, Sparkles, Zap } from "lucide-preact";
import { call, isPreview } from "../bridge";
import { DEFAULT_ENDPOINT, RELAY_HOMEPAGE, type ScreenProps } from "../config";
import type { ApiValidationResult } from "../records";

const KEY_PLACEHOLDER = "sk-" + "x".repeat(24);

export function KeyScreen({ config, updateConfig, nextStep }: ScreenProps) {
  const [key, setKey] = useState(config.apiKey);
  const [busy, setBusy] = useState(false);
  const [shown, setShown] = useState(false);
  const [error, setError] = useState("");
  // Guards against a second start before the busy state has been rendered
  // (Enter pressed twice in quick succession).
  const busyRef = useRef(false);

  async function validate() {
    if (busyRef.current) return;
    const trimmed = key.trim();
    if (!trimmed) {
      setError("请输入 API Key");
      return;
    }
    busyRef.current = true;
    setBusy(true);
    setError("");
    try {
      if (isPreview()) {
        updateConfig({ apiKey: trimmed, apiEndpoint: DEFAULT_ENDPOINT });
      } else {
        const verdict = await call<ApiValidationResult>("validate_api_key", { apiKey: trimmed });
        if (!verdict.valid) {
          setError(verdict.message || "API Key 无效，请检查后重试");
          return;
        }
        updateConfig({ apiKey: trimmed, apiEndpoint: verdict.endpoint });
      }
      nextStep();
    } catch (err) {
      setError(typeof err === "string" ? err : "API Key 验证失败，请检查网络后重试");
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }

  function onKeyDown(e: KeyboardEvent) {
    if (e.key === "Enter" && !e.isComposing) {
      e.preventDefault();
      void validate();
    }
  }

  return (
    <div class="key-screen bg-pattern">
      <div class="key-column">
        <div class="logo logo-glow" aria-hidden="true">
          <span>V</span>
          <i class="logo-dot logo-dot-a" />
          <i class="logo-dot logo-dot-b" />
        </div>
        <h1 class="key-title text-gradient">Tessary</h1>
        <p class="key-subtitle">一键安装 AI 工具，自动配置您的专属中转站</p>
        <ul class="features">
          <li>
            <Zap size={18} class="icon-warning" aria-hidden="true" />
            <span>快速安装</span>
          </li>
          <li>
            <Shield size={18} class="icon-success" aria-hidden="true" />
            <span>安全配置</span>
          </li>
          <li>
            <Sparkles size={18} class="icon-primary" aria-hidden="true" />
            <span>智能优化</span>
          </li>
        </ul>

        <section class="card card-hover key-card">
          <div class="card-head">
            <div class="icon-tile" aria-hidden="true">
              <Key size={20} />
            </div>
            <div>
              <h2 class="card-title">验证您的身份</h2>
              <p class="card-sub">输入 API Key 以开始安装</p>
            </div>
          </div>

          <label class="sr-only" for="api-key">
            API Key
          </label>
          <div class="key-field">
            <input
              id="api-key"
              class={"input input-soft" + (error ? " input-error" : "")}
              type={(shown ? "text" : "password") as "text"}
              value={key}
              placeholder={KEY_PLACEHOLDER}
              autocomplete="off"
              autocapitalize="off"
              spellcheck={false}
              aria-invalid={error ? true : undefined}
              aria-describedby={error ? "key-error" : undefined}
              onInput={(e) => {
                setKey((e.currentTarget as HTMLInputElement).value);
                setError("");
              }}
              onKeyDown={onKeyDown}
            />
            <button
              type="button"
              class="key-toggle"
              aria-label={shown ? "隐藏密钥" : "显示密钥"}
              onClick={() => setShown((s) => !s)}
            >
              {shown ? <EyeOff size={18} /> : <Eye size={18} />}
            </button>
          </div>
          {error && (
            <p class="field-error" id="key-error" role="alert">
              <CircleExclamationPoint size={14} aria-hidden="true" />
              <span>{error}</span>
            </p>
          )}

          <button
            type="button"
            class="btn btn-primary btn-block btn-hover-lift"
            disabled={busy || !key.trim()}
            onClick={() => void validate()}
          >
            {busy ? (
              <>
                <LoaderCircle size={18} class="spin" aria-hidden="true" />
                <span>正在验证...</span>
              </>
            ) : (
              <>
                <span>验证并开始安装</span>
                <ArrowRight size={18} aria-hidden="true" />
              </>
            )}
          </button>

          <div class="divider-gradient" />
          <p class="key-get">
            还没有 API Key？{" "}
            <a href={RELAY_HOMEPAGE} target="_blank" rel="noopener noreferrer">
              立即获取
            </a>
          </p>
        </section>
        <p class="version">v1.0.0 · Powered by Velora</p>
      </div>
    </div>
  );
}
