import { createApp } from 'vue'
import { ElMessageBox, provideGlobalConfig } from 'element-plus'
import zhCn from 'element-plus/es/locale/lang/zh-cn'
// The styles every page needs: the base variables, the dark scheme's, and those of the message
// and confirm boxes, which are opened from code rather than from a template.
import 'element-plus/theme-chalk/base.css'
import 'element-plus/theme-chalk/dark/css-vars.css'
import 'element-plus/es/components/message/style/css'
import 'element-plus/es/components/message-box/style/css'
import './styles.css'
import './palette.css'
import App from './App.vue'
import router from './router.js'
// Applies the colour scheme before the first page shows, the login page included.
import './composables/useTheme.js'

const app = createApp(App)
// Chinese texts for every component, the boxes opened from code included.
provideGlobalConfig({ locale: zhCn }, app, true)
app.use(ElMessageBox)
app.use(router).mount('#app')
