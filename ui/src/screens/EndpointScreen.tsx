import { useRef, useState } from "preact/hooks";
import { CircleCheck, Globe, LoaderCircle } from "lucide-preact";
import { call, isPreview } from "../bridge";
import { DEFAULT_ENDPOINT, delay, type ScreenProps } from "../config";
import { BackButton, ForwardButton, NavRow, ScreenHeader } from "../components/common";

type TestResult = "none" | "success" | "failure";

export function EndpointScreen({ config, updateConfig, nextStep, prevStep }: ScreenProps) {
  const [endpoint, setEndpoint] = useState(config.apiEndpoint || DEFAULT_ENDPOINT);
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<TestResult>("none");
  const testingRef = useRef(false);
  // Counts edits, so that a test answer that arrives after the text was changed
  // is not shown as the result for the new text.
  const editRef = useRef(0);

  async function testConnection() {
    if (testingRef.current) return;
    testingRef.current = true;
    const tested = endpoint;
    const edit = editRef.current;
    setTesting(true);
    setResult("none");
    let ok = false;
    try {
      if (isPreview()) {
        await delay(600);
        ok = true;
      } else {
        ok = (await call<boolean>("test_connection", { endpoint: tested, apiKey: config.apiKey })) === true;
      }
    } catch {
      ok = false;
    }
    if (edit === editRef.current) {
      setResult(ok ? "success" : "failure");
      if (ok) updateConfig({ apiEndpoint: tested });
    }
    testingRef.current = false;
    setTesting(false);
  }

  function start() {
    updateConfig({ apiEndpoint: endpoint });
    nextStep();
  }

  return (
    <div class="screen-fill">
      <ScreenHeader icon={Globe} title="代理配置" />
      <p class="screen-intro">确认中转站 API 配置，此配置将自动写入 Codex 和 CC-switch</p>

      <div class="panel">
        <label class="field-label" for="endpoint">
          API 端点地址
        </label>
        <input
          id="endpoint"
          class="input input-soft"
          type="text"
          value={endpoint}
          placeholder={DEFAULT_ENDPOINT}
          autocomplete="off"
          spellcheck={false}
          onInput={(e) => {
            editRef.current += 1;
            setEndpoint((e.currentTarget as HTMLInputElement).value);
            setResult("none");
          }}
        />
      </div>

      <div class="panel">
        <label class="field-label" for="saved-key">
          API Key
        </label>
        <div class="row-center">
          <input id="saved-key" class="input input-soft" type="password" value={config.apiKey} disabled />
          <span class="verified">
            <CircleCheck size={16} aria-hidden="true" />
            <span>已验证</span>
          </span>
        </div>
      </div>

      <div class="panel">
        <div class="row-between">
          <h3 class="panel-title">连接测试</h3>
          <button
            type="button"
            class="btn btn-outline btn-small"
            disabled={testing || endpoint === ""}
            onClick={() => void testConnection()}
          >
            {testing ? (
              <>
                <LoaderCircle size={14} class="spin" aria-hidden="true" />
                <span>测试中...</span>
              </>
            ) : (
              <span>测试连接</span>
            )}
          </button>
        </div>
        <p class="test-line" role="status">
          {result === "success" && (
            <span class="text-success">
              <CircleCheck size={14} aria-hidden="true" />
              <span>连接成功！API 端点可用</span>
            </span>
          )}
          {result === "failure" && <span class="text-error">连接失败，请检查端点地址或 API Key</span>}
          {result === "none" && !testing && <span class="text-muted">点击"测试连接"验证配置是否正确</span>}
        </p>
      </div>

      <NavRow>
        <BackButton onClick={prevStep} />
        <ForwardButton onClick={start} disabled={endpoint === ""}>
          开始安装
        </ForwardButton>
      </NavRow>
    </div>
  );
}
